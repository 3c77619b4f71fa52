// The child opens what the engine opens first: an EGL display of the
// surfaceless platform, initialised, with an OpenGL ES 2 context made current
// on it. Where that works, the child reports the context's vendor, renderer
// and version, which key the remembered fallback.
#include "shell/defaults/drawing/gpu_probe.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

namespace orvek::shell {

namespace {

#ifndef EGL_PLATFORM_SURFACELESS_MESA
#define EGL_PLATFORM_SURFACELESS_MESA 0x31DD
#endif

constexpr unsigned gl_vendor = 0x1F00;
constexpr unsigned gl_renderer = 0x1F01;
constexpr unsigned gl_version = 0x1F02;

std::string egl_error()
{
    const EGLint error = eglGetError();
    static constexpr struct {
        EGLint code;
        const char* name;
    } names[] = {
        {EGL_NOT_INITIALIZED, "EGL_NOT_INITIALIZED"}, {EGL_BAD_ACCESS, "EGL_BAD_ACCESS"},
        {EGL_BAD_ALLOC, "EGL_BAD_ALLOC"},             {EGL_BAD_ATTRIBUTE, "EGL_BAD_ATTRIBUTE"},
        {EGL_BAD_CONFIG, "EGL_BAD_CONFIG"},           {EGL_BAD_CONTEXT, "EGL_BAD_CONTEXT"},
        {EGL_BAD_DISPLAY, "EGL_BAD_DISPLAY"},         {EGL_BAD_MATCH, "EGL_BAD_MATCH"},
        {EGL_BAD_PARAMETER, "EGL_BAD_PARAMETER"},     {EGL_BAD_SURFACE, "EGL_BAD_SURFACE"},
    };
    for (const auto& name : names) {
        if (name.code == error)
            return name.name;
    }
    return "EGL error " + std::to_string(error);
}

GpuReport check_gpu()
{
    GpuReport report;
    const char* extensions = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
    if (!extensions || !std::strstr(extensions, "EGL_MESA_platform_surfaceless")) {
        report.outcome = GpuReport::Outcome::NoDisplay;
        report.detail = extensions ? "EGL has no surfaceless platform" : "no EGL implementation answers";
        return report;
    }
    EGLDisplay display = eglGetPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    if (display == EGL_NO_DISPLAY) {
        report.outcome = GpuReport::Outcome::NoDisplay;
        report.detail = egl_error();
        return report;
    }
    if (!eglInitialize(display, nullptr, nullptr)) {
        report.outcome = GpuReport::Outcome::NoInitialize;
        report.detail = egl_error();
        return report;
    }
    report.outcome = GpuReport::Outcome::NoContext;
    if (!eglBindAPI(EGL_OPENGL_ES_API)) {
        report.detail = "eglBindAPI: " + egl_error();
        return report;
    }
    const EGLint config_attributes[] = {EGL_RENDERABLE_TYPE, EGL_OPENGL_ES2_BIT, EGL_SURFACE_TYPE, 0, EGL_NONE};
    EGLConfig config = nullptr;
    EGLint configs = 0;
    if (!eglChooseConfig(display, config_attributes, &config, 1, &configs) || configs < 1)
        config = nullptr;  // EGL_NO_CONFIG_KHR, which a surfaceless context may do with
    const EGLint context_attributes[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
    EGLContext context = eglCreateContext(display, config, EGL_NO_CONTEXT, context_attributes);
    if (context == EGL_NO_CONTEXT) {
        report.detail = "eglCreateContext: " + egl_error();
        return report;
    }
    if (!eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context)) {
        report.detail = "eglMakeCurrent: " + egl_error();
        return report;
    }
    using GetString = const unsigned char* (*)(unsigned);
    auto get_string = reinterpret_cast<GetString>(eglGetProcAddress("glGetString"));
    const auto text = [&](unsigned name) {
        const unsigned char* value = get_string ? get_string(name) : nullptr;
        return std::string(value ? reinterpret_cast<const char*>(value) : "");
    };
    report.outcome = GpuReport::Outcome::Ready;
    report.vendor = text(gl_vendor);
    report.renderer = text(gl_renderer);
    report.version = text(gl_version);
    return report;
}

[[noreturn]] void run_child(int write_fd)
{
    // Nothing of the child outlives the program, and what the driver says
    // goes nowhere: the program says it once, in its own words.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null >= 0)
        dup2(null, STDERR_FILENO);
    const std::string text = write_gpu_report(check_gpu());
    std::size_t written = 0;
    while (written < text.size()) {
        const ssize_t n = write(write_fd, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        written += static_cast<std::size_t>(n);
    }
    _exit(0);
}

}  // namespace

GpuProbe& gpu_probe()
{
    static GpuProbe instance;
    return instance;
}

GpuProbe::~GpuProbe()
{
    if (m_fd_source)
        g_source_remove(m_fd_source);
    if (m_bound_source)
        g_source_remove(m_bound_source);
    if (m_pid > 0) {
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
    }
    if (m_read_fd >= 0)
        close(m_read_fd);
}

void GpuProbe::start()
{
    if (m_pid > 0)
        return;
    m_text.clear();
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return;
    m_started = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        run_child(fds[1]);
    }
    close(fds[1]);
    if (pid < 0) {
        close(fds[0]);
        return;
    }
    m_pid = pid;
    m_read_fd = fds[0];
}

GpuReport GpuProbe::finish(bool hung)
{
    if (m_fd_source)
        g_source_remove(m_fd_source);
    if (m_bound_source)
        g_source_remove(m_bound_source);
    m_fd_source = m_bound_source = 0;
    if (m_read_fd >= 0)
        close(m_read_fd);
    m_read_fd = -1;
    int status = 0;
    if (m_pid > 0) {
        if (hung)
            kill(m_pid, SIGKILL);
        waitpid(m_pid, &status, 0);
    }
    m_pid = -1;
    if (hung) {
        GpuReport report;
        report.outcome = GpuReport::Outcome::NoAnswer;
        report.detail = "no answer within " + std::to_string(bound.count()) + " ms";
        return report;
    }
    GpuReport report = read_gpu_report(m_text);
    if (report.outcome == GpuReport::Outcome::Failed && WIFSIGNALED(status))
        report.detail = std::string("the check of the GPU ended by signal ") + strsignal(WTERMSIG(status));
    return report;
}

GpuReport GpuProbe::wait()
{
    if (m_pid <= 0) {
        GpuReport report;
        report.detail = "the check of the GPU could not start";
        return report;
    }
    char buffer[1024];
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            m_started + bound - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return finish(true);
        pollfd fd{m_read_fd, POLLIN, 0};
        const int ready = poll(&fd, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return finish(ready == 0);
        const ssize_t n = read(m_read_fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return finish(false);
        m_text.append(buffer, static_cast<std::size_t>(n));
    }
}

void GpuProbe::run_async(std::function<void(GpuReport)> done)
{
    if (m_done)
        return;  // one check at a time; the one under way answers
    start();
    if (m_pid <= 0) {
        done(wait());
        return;
    }
    m_done = std::move(done);
    m_fd_source = g_unix_fd_add(m_read_fd, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), on_readable,
                                this);
    m_bound_source = g_timeout_add(static_cast<guint>(bound.count()), on_bound, this);
}

gboolean GpuProbe::on_readable(gint fd, GIOCondition, gpointer self)
{
    auto& probe = *static_cast<GpuProbe*>(self);
    char buffer[1024];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR)
        return G_SOURCE_CONTINUE;
    if (n > 0) {
        probe.m_text.append(buffer, static_cast<std::size_t>(n));
        return G_SOURCE_CONTINUE;
    }
    probe.m_fd_source = 0;
    auto done = std::exchange(probe.m_done, nullptr);
    done(probe.finish(false));
    return G_SOURCE_REMOVE;
}

gboolean GpuProbe::on_bound(gpointer self)
{
    auto& probe = *static_cast<GpuProbe*>(self);
    probe.m_bound_source = 0;
    auto done = std::exchange(probe.m_done, nullptr);
    done(probe.finish(true));
    return G_SOURCE_REMOVE;
}

}  // namespace orvek::shell

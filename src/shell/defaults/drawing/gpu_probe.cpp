// The check opens what the engine opens first in this process: an EGL
// display of the surfaceless platform, initialised, with an OpenGL ES 2
// context made current on it. Where that works, it reports the context's
// vendor, renderer and version, which key the remembered fallback. The
// display stays initialised: the engine takes the same one up when it makes
// its first web view, so that the driver is loaded once, while the toolkit
// starts, and the check costs the start next to nothing.
#include "shell/defaults/drawing/gpu_probe.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <malloc.h>

#include <cstring>
#include <string>
#include <thread>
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
        {EGL_NOT_INITIALIZED, "EGL_NOT_INITIALIZED"},
        {EGL_BAD_ACCESS, "EGL_BAD_ACCESS"},
        {EGL_BAD_ALLOC, "EGL_BAD_ALLOC"},
        {EGL_BAD_ATTRIBUTE, "EGL_BAD_ATTRIBUTE"},
        {EGL_BAD_CONFIG, "EGL_BAD_CONFIG"},
        {EGL_BAD_CONTEXT, "EGL_BAD_CONTEXT"},
        {EGL_BAD_DISPLAY, "EGL_BAD_DISPLAY"},
        {EGL_BAD_MATCH, "EGL_BAD_MATCH"},
        {EGL_BAD_PARAMETER, "EGL_BAD_PARAMETER"},
        {EGL_BAD_SURFACE, "EGL_BAD_SURFACE"},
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
    eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    eglDestroyContext(display, context);
    eglReleaseThread();
    return report;
}

}  // namespace

GpuProbe& gpu_probe()
{
    static GpuProbe instance;
    return instance;
}

GpuProbe::~GpuProbe()
{
    if (m_bound_source)
        g_source_remove(m_bound_source);
}

void GpuProbe::start()
{
    if (m_attempt && !m_attempt->report)
        return;
    auto attempt = std::make_shared<Attempt>();
    attempt->started = std::chrono::steady_clock::now();
    m_attempt = attempt;
    // Detached: a driver that hangs keeps its thread, and nothing waits for
    // it past the bound.
    std::thread([attempt] {
        GpuReport report = check_gpu();
        // What the driver freed on this thread stays in the thread's own
        // malloc arena unless it is handed back.
        malloc_trim(0);
        std::function<void(GpuReport)> done;
        {
            std::lock_guard lock(attempt->mutex);
            attempt->took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                                  attempt->started);
            attempt->report = report;
            done = std::move(attempt->done);
        }
        attempt->ready.notify_all();
        if (done) {
            // Answered on the main loop, and only once: the bound may have
            // answered first.
            auto* call = new std::function<void()>([attempt, done = std::move(done), report]() mutable {
                if (!std::exchange(attempt->answered, true))
                    done(std::move(report));
            });
            g_idle_add_full(
                G_PRIORITY_DEFAULT,
                [](gpointer data) -> gboolean {
                    (*static_cast<std::function<void()>*>(data))();
                    return G_SOURCE_REMOVE;
                },
                call, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
        }
    }).detach();
}

GpuReport GpuProbe::no_answer()
{
    GpuReport report;
    report.outcome = GpuReport::Outcome::NoAnswer;
    report.detail = "no answer within " + std::to_string(bound.count()) + " ms";
    return report;
}

GpuReport GpuProbe::wait()
{
    if (!m_attempt)
        start();
    auto attempt = m_attempt;
    std::unique_lock lock(attempt->mutex);
    if (!attempt->ready.wait_until(lock, attempt->started + bound, [&] { return attempt->report.has_value(); })) {
        m_took = bound;
        return no_answer();
    }
    m_took = attempt->took;
    return *attempt->report;
}

void GpuProbe::run_async(std::function<void(GpuReport)> done)
{
    if (m_bound_source) {
        if (m_attempt && !m_attempt->answered)
            return;  // one check at a time; the one under way answers
        g_source_remove(m_bound_source);
        m_bound_source = 0;
    }
    m_attempt.reset();
    start();
    auto attempt = m_attempt;
    {
        std::lock_guard lock(attempt->mutex);
        if (!attempt->report) {
            attempt->done = done;
            m_bound_source = g_timeout_add(static_cast<guint>(bound.count()), on_bound, this);
            m_done = std::move(done);
            return;
        }
    }
    attempt->answered = true;
    done(*attempt->report);
}

gboolean GpuProbe::on_bound(gpointer self)
{
    auto& probe = *static_cast<GpuProbe*>(self);
    probe.m_bound_source = 0;
    auto attempt = probe.m_attempt;
    auto done = std::exchange(probe.m_done, nullptr);
    if (attempt && !std::exchange(attempt->answered, true) && done)
        done(no_answer());
    return G_SOURCE_REMOVE;
}

}  // namespace orvek::shell

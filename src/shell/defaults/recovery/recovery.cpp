// Failed loads and ended web processes. A failed load shows the shell's page
// for it and tries the address again on the backoff schedule, and at once
// when the network comes back; an ended web process gets its page reloaded,
// until it has ended too often in a minute.
#include <algorithm>
#include <string>
#include <utility>

#include "shell/bridge/access.h"
#include "shell/defaults/recovery/recovery.h"
#include "shell/defaults/web_view_defaults.h"

namespace orvek::shell {

namespace {

SteadyTime now()
{
    return std::chrono::steady_clock::now();
}

std::string certificate_problems(GTlsCertificateFlags errors)
{
    static constexpr struct {
        GTlsCertificateFlags flag;
        const char* text;
    } problems[] = {
        {G_TLS_CERTIFICATE_UNKNOWN_CA, "the certificate's issuer is not trusted"},
        {G_TLS_CERTIFICATE_BAD_IDENTITY, "the certificate is for another host"},
        {G_TLS_CERTIFICATE_NOT_ACTIVATED, "the certificate is not valid yet"},
        {G_TLS_CERTIFICATE_EXPIRED, "the certificate has expired"},
        {G_TLS_CERTIFICATE_REVOKED, "the certificate has been revoked"},
        {G_TLS_CERTIFICATE_INSECURE, "the certificate's algorithm is insecure"},
        {G_TLS_CERTIFICATE_GENERIC_ERROR, "the certificate could not be checked"},
    };
    std::string text;
    for (const auto& problem : problems) {
        if (errors & problem.flag)
            text += (text.empty() ? "" : "; ") + std::string(problem.text);
    }
    return text.empty() ? "the certificate is not valid" : text;
}

const char* termination_text(WebKitWebProcessTerminationReason reason)
{
    switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED:
        return "the web process crashed or was killed";
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
        return "the web process went over its memory limit";
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API:
        return "the web process was ended by the program";
    }
    return "the web process ended";
}

}  // namespace

Recovery::Recovery(WebViewDefaults& owner) : m_owner(owner)
{
    m_monitor = g_network_monitor_get_default();
    m_network_handler = g_signal_connect(m_monitor, "network-changed", G_CALLBACK(on_network_changed), this);
}

Recovery::~Recovery()
{
    cancel_retry();
    cancel_answer_check();
    if (m_network_handler)
        g_signal_handler_disconnect(m_monitor, m_network_handler);
}

void Recovery::start(const std::string& address, PanelPages panel)
{
    m_target = address;
    m_first = address;
    m_panel = std::move(panel);
    track(address, Asker::Shell);
}

void Recovery::load(const std::string& uri, Asker asker)
{
    track(uri, asker);
    if (m_page_pending) {
        m_load_waits = true;
        return;
    }
    m_owner.load(uri);
}

void Recovery::page_settled()
{
    m_page_pending = false;
    if (std::exchange(m_load_waits, false) && m_loading)
        m_owner.load(m_loading->uri);
}

void Recovery::track(const std::string& uri, Asker asker)
{
    m_loading = Load{uri, asker};
    cancel_answer_check();
    m_answer_source = g_timeout_add_seconds(static_cast<guint>(load_answer_bound.count()), on_answer_timer, this);
}

void Recovery::loaded()
{
    m_loading.reset();
    m_load_waits = false;
    cancel_answer_check();
}

bool Recovery::on_load_failed(const char* uri, const GError* error)
{
    const std::string address = uri ? uri : "";
    // However a shell page's load ended, a load that waited for it goes on.
    if (m_page_pending && shell_page_of(address))
        page_settled();
    // A stop that ends the shell's own load is a failure like any other: the
    // schedule goes on. Other stops (a newer load, a download, the shell's
    // own policy) failed at nothing.
    const bool ours = m_loading && m_loading->started && m_loading->uri == address;
    if (error->domain == WEBKIT_POLICY_ERROR || error->domain == WEBKIT_PLUGIN_ERROR) {
        if (ours)
            loaded();
        return false;
    }
    if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) && !ours)
        return false;
    const bool asked = ours && m_loading->asker == Asker::User;
    if (ours)
        loaded();
    if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_UNKNOWN_PROTOCOL) ||
        g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_FILE_DOES_NOT_EXIST)) {
        // Trying again cannot help; the page that was shown stays.
        g_warning("cannot load %s: %s", address.c_str(), error->message);
        return true;
    }
    if (g_str_has_prefix(address.c_str(), (std::string(local_pages_scheme) + ":").c_str())) {
        g_warning("cannot load the program's page %s: %s", address.c_str(), error->message);
        return false;
    }
    g_warning("cannot load %s: %s", address.c_str(), error->message);
    if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) && m_failure) {
        // What the page says about the failure still holds.
        fail(m_failure->page, address, m_failure->detail, asked);
        return true;
    }
    fail(ShellPage::Unreachable, address, error->message, asked);
    return true;
}

bool Recovery::on_tls_failed(const char* uri, GTlsCertificateFlags errors)
{
    // The engine refuses the certificate and offers no way past it; neither
    // does the shell. The address is tried again like any failed load, so a
    // server that mends its certificate comes back by itself.
    std::string problems = certificate_problems(errors);
    g_warning("cannot load %s: %s", uri ? uri : "", problems.c_str());
    const bool asked = m_loading && m_loading->asker == Asker::User;
    fail(ShellPage::Certificate, uri ? uri : "", std::move(problems), asked);
    return true;
}

void Recovery::fail(ShellPage page, const std::string& uri, std::string detail, bool asked)
{
    if (m_panel.foreign(m_first, uri)) {
        fail_foreign(uri, std::move(detail));
        return;
    }
    loaded();
    m_failure = Failure{page, uri, std::move(detail)};
    show(page);
    if (!asked) {
        schedule(m_schedule.after_failure(now()));
        return;
    }
    const auto pending = m_retry_source ? std::optional(m_retry_at) : std::nullopt;
    const auto when = m_schedule.after_asked_failure(now(), pending);
    if (when != pending)
        schedule(when);
}

// Another site the panel led to: its page names the address and goes back
// to the panel, and nothing tries it again by itself, neither the schedule
// nor the network coming back.
void Recovery::fail_foreign(const std::string& uri, std::string detail)
{
    loaded();
    cancel_retry();
    m_failure.reset();
    m_foreign = Failure{ShellPage::Foreign, uri, std::move(detail)};
    show(ShellPage::Foreign);
}

void Recovery::show(ShellPage page)
{
    m_showing = page;
    m_page_pending = true;
    m_owner.load(shell_page_uri(page));
}

void Recovery::on_started(const char* uri)
{
    if (m_loading && uri && m_loading->uri == uri)
        m_loading->started = true;
}

void Recovery::on_committed(const char* uri)
{
    const std::string address = uri ? uri : "";
    if (const auto page = shell_page_of(address)) {
        m_shown = page;
        page_settled();
        return;
    }
    m_page_pending = false;
    m_shown.reset();
    m_showing.reset();
    loaded();
    m_target = address;
    m_foreign.reset();
    if (m_failure) {
        g_message("loaded %s again after %u failed attempts", address.c_str(), m_schedule.failures());
        m_failure.reset();
    }
    cancel_retry();
    m_schedule.reset();
}

void Recovery::on_web_process_terminated(WebKitWebProcessTerminationReason reason)
{
    const char* why = termination_text(reason);
    // A load in flight went with the process, and so did a shell page on its way.
    loaded();
    m_page_pending = false;
    const bool give_up = m_terminations.record(now());
    const bool shell_page = m_showing.has_value();
    g_warning("the page %s stopped: %s", shell_page ? shell_page_uri(*m_showing).c_str() : m_target.c_str(), why);
    // A web process that keeps ending before any page commits is started no
    // more until the user asks: the drawing side shows why instead.
    if (m_owner.drawing().stop_restarting(why)) {
        cancel_retry();
        m_failure.reset();  // nor does the network's return start one
        return;
    }
    if (m_showing == ShellPage::Crashed) {
        // The shell's own page has nothing to lose: show it again.
        show(ShellPage::Crashed);
        return;
    }
    if (give_up) {
        g_warning("not reloading %s: its web process ended %zu times within %lld seconds", m_target.c_str(),
                  TerminationHistory::give_up_at, static_cast<long long>(TerminationHistory::period.count()));
        cancel_retry();
        m_failure.reset();
        m_termination_reason = why;
        show(ShellPage::Crashed);
        return;
    }
    if (shell_page) {
        // A failure page was up: it comes back, and its retry still runs,
        // or is due again when the attempt in flight went with the process.
        show(*m_showing);
        if (m_failure && !m_retry_source)
            schedule(m_schedule.after_failure(now()));
        return;
    }
    // The address as the page last had it (history changes included), or
    // the first one when nothing had loaded yet.
    const char* current = webkit_web_view_get_uri(m_owner.web_view());
    load(current && *current && !is_shell_pages_uri(current) ? std::string(current) : m_target, Asker::Shell);
}

void Recovery::try_again()
{
    if (m_loading) {
        g_message("already loading %s; not starting it again", m_loading->uri.c_str());
        return;
    }
    if (m_showing == ShellPage::Foreign) {
        g_message("going back to %s, as asked", m_first.c_str());
        load(m_first, Asker::User);
        return;
    }
    if (m_showing == ShellPage::Crashed) {
        // The user asked for the page back: it gets a fresh count.
        g_message("loading %s again, as asked", m_target.c_str());
        m_terminations.reset();
        load(m_target, Asker::User);
        return;
    }
    if (m_failure) {
        m_schedule.attempt_started(now(), RetrySchedule::By::Person);
        g_message("trying %s again, as asked", m_failure->uri.c_str());
        load(m_failure->uri, Asker::User);
        return;
    }
    load(m_target, Asker::User);
}

void Recovery::pause_answer_bound()
{
    cancel_answer_check();
}

void Recovery::resume_answer_bound()
{
    if (m_loading && !m_answer_source)
        m_answer_source = g_timeout_add_seconds(static_cast<guint>(load_answer_bound.count()), on_answer_timer, this);
}

void Recovery::refused(ShellPage page, const std::string& uri, std::string detail)
{
    g_warning("cannot load %s: %s", uri.c_str(), detail.c_str());
    fail(page, uri, std::move(detail), loading_for_user());
}

std::optional<std::string> Recovery::detail_for(ShellPage page) const
{
    if (m_showing != page)
        return std::nullopt;
    if (page == ShellPage::Crashed)
        return m_termination_reason;
    if (page == ShellPage::Foreign)
        return m_foreign ? m_foreign->detail : std::string();
    return m_failure && m_failure->page == page ? m_failure->detail : std::string();
}

std::string Recovery::address_for(ShellPage page) const
{
    return page == ShellPage::Foreign && m_showing == page && m_foreign ? shown_address(m_foreign->uri) : "";
}

void Recovery::schedule(SteadyTime when)
{
    cancel_retry();
    const auto delay = std::chrono::duration_cast<std::chrono::milliseconds>(when - now()).count();
    m_retry_at = when;
    m_retry_source = g_timeout_add(static_cast<guint>(std::max<long long>(delay, 0)), on_retry_timer, this);
}

void Recovery::cancel_retry()
{
    if (m_retry_source)
        g_source_remove(m_retry_source);
    m_retry_source = 0;
}

gboolean Recovery::on_retry_timer(gpointer self)
{
    auto& recovery = *static_cast<Recovery*>(self);
    recovery.m_retry_source = 0;
    recovery.retry_now();
    return G_SOURCE_REMOVE;
}

void Recovery::retry_now()
{
    // A load in flight (the user's) stands in for this attempt.
    if (!m_failure || m_loading)
        return;
    m_schedule.attempt_started(now(), RetrySchedule::By::Schedule);
    g_message("trying %s again", m_failure->uri.c_str());
    load(m_failure->uri, Asker::Shell);
}

void Recovery::on_network_changed(GNetworkMonitor*, gboolean available, gpointer self)
{
    auto& recovery = *static_cast<Recovery*>(self);
    g_debug("the network has changed (%s)", available ? "available" : "not available");
    // A load in flight is already trying.
    if (!available || !recovery.m_failure || recovery.m_loading)
        return;
    const auto when = recovery.m_schedule.after_network_change(now());
    if (recovery.m_retry_source && when >= recovery.m_retry_at)
        return;
    g_message("the network has changed: trying %s again soon", recovery.m_failure->uri.c_str());
    recovery.schedule(when);
}

void Recovery::cancel_answer_check()
{
    if (m_answer_source)
        g_source_remove(m_answer_source);
    m_answer_source = 0;
}

// A server that takes the request and never answers leaves the engine
// waiting for good; after the bound the load counts as failed.
gboolean Recovery::on_answer_timer(gpointer self)
{
    auto& recovery = *static_cast<Recovery*>(self);
    recovery.m_answer_source = 0;
    if (!recovery.m_loading)
        return G_SOURCE_REMOVE;
    const std::string uri = recovery.m_loading->uri;
    std::string detail = "no answer within " + std::to_string(load_answer_bound.count()) + " seconds";
    g_warning("cannot load %s: %s", uri.c_str(), detail.c_str());
    // The failure page replaces the load that waits; that stop is the shell's own.
    recovery.fail(ShellPage::Unreachable, uri, std::move(detail), recovery.m_loading->asker == Asker::User);
    return G_SOURCE_REMOVE;
}

}  // namespace orvek::shell

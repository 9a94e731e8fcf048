// The program's entry: record the start, read the command line, start crash reporting and
// logging (and the crash test when asked), build the context, build the shell (single instance,
// IPC secret, setup, boot thread) and run its event loop on this thread. The shell is the GTK
// window where a display is named, the window shell's module loads and the display opens, and
// `--headless` was not given; headless otherwise.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <pthread.h>

#include <fmt/format.h>

#include "app/builtin_config.hpp"
#include "app/crash_reporting.hpp"
#include "lifecycle/shutdown.hpp"
#include "lifecycle/shutdown_steps.hpp"
#include "logging/setup.hpp"
#include "main/command_line.hpp"
#include "main/commands.hpp"
#include "main/crash_reporting.hpp"
#include "main/setup.hpp"
#include "main/tray.hpp"
#include "main/window_shell.hpp"
#include "logging/log.hpp"
#include "platform/fd_limit.hpp"
#include "platform/free_memory.hpp"
#include "services/crash_report/crash_test.hpp"
#include "shell/headless_shell.hpp"
#include "shell/single_instance.hpp"
#include "startup/boot.hpp"

namespace {

using namespace kestrune;

constexpr std::size_t kContextThreadStack = 8 * 1024 * 1024;
// Heaps for all threads together (platform/free_memory.hpp says why so few).
constexpr int kHeapArenas = 2;
constexpr int kExitUsage = 2;
constexpr int kExitContextFailed = 101;

// Flushes what the process wrote and ends it without running static destructors: the boot
// thread and the API server's threads may still be running, and nothing of theirs needs unwinding.
[[noreturn]] void end_process(int code) {
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(code);
}

// A start with an argument it does not know is refused only when it would become the instance:
// while a copy runs it hands over like any later start, and its arguments have no effect. Nothing
// is logged or created on this road.
[[noreturn]] void hand_over_or_refuse(const std::vector<std::string>& args, const std::string& unknown) {
    if (auto dir = shell::single_instance_dir()) {
        // The running copy keys its instance on the built-in identifier, which needs no context.
        auto handed = shell::hand_over_if_running(*dir, app::kAppIdentifier, args);
        if (!handed) {
            std::fprintf(stderr, "Error: %s\n", handed.error().debug_string().c_str());
            end_process(1);
        }
        if (*handed) end_process(0);
    }
    std::fprintf(stderr, "kestrune: unknown option `%s`\n\n%s", unknown.c_str(), mainapp::kUsage.data());
    end_process(kExitUsage);
}

std::shared_ptr<const app::AppContext> build_context_on_big_stack() {
    struct Job {
        std::shared_ptr<const app::AppContext> context;
        bool failed = false;
    } job;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, kContextThreadStack);
    pthread_t thread;
    const int rc = pthread_create(
        &thread, &attr,
        [](void* arg) -> void* {
            auto* j = static_cast<Job*>(arg);
            try {
                j->context = app::build_app_context(app::AssetTable(app::embedded_web_assets()));
            } catch (...) {
                j->failed = true;
            }
            return nullptr;
        },
        &job);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n", std::strerror(rc));
        end_process(kExitContextFailed);
    }
    pthread_join(thread, nullptr);
    if (job.failed || !job.context) {
        std::fprintf(stderr, "the generated application context panicked during its creation\n");
        end_process(kExitContextFailed);
    }
    return job.context;
}

// Every agent hook call is a connection: the default soft limit of 1024 descriptors is too low for
// a busy machine, and the hard limit is ours to take.
void raise_open_file_limit() {
    auto raised = platform::raise_open_file_limit();
    if (!raised) {
        logging::warn("kestrune", "could not raise the open-file limit", {{"error", raised.error().to_string()}});
        return;
    }
    if (raised->new_soft != raised->old_soft) {
        logging::debug("kestrune", "open-file limit raised", {{"from", raised->old_soft}, {"to", raised->new_soft}});
    }
}

struct ShellChoice {
    const shell::gtk::WindowShellEntry* window = nullptr;  // null: headless
    std::string headless_reason;
};

// The window where the build has one, a display is named, the window shell loads and the display
// opens, and `--headless` was not given. GTK opens the display here, before any of the program's
// threads exist.
ShellChoice choose_shell(const std::vector<std::string>& args) {
    if (std::find(args.begin(), args.end(), "--headless") != args.end()) return {nullptr, "--headless was given"};
#ifdef KESTRUNE_GTK_SHELL
    if (!mainapp::display_named()) return {nullptr, "no display: DISPLAY and WAYLAND_DISPLAY are unset"};
    auto window = mainapp::load_window_shell();
    if (!window) return {nullptr, window.error().to_string()};
    if (!(*window)->open_display()) return {nullptr, "the display named by DISPLAY or WAYLAND_DISPLAY cannot be opened"};
    return {*window, {}};
#else
    return {nullptr, "this build has no window shell"};
#endif
}

}  // namespace

int main(int argc, char** argv) {
    startup::record_process_start();
    platform::bound_heap_arenas(kHeapArenas);
    // Before any thread exists, so that every thread inherits the mask and only the watcher sees them.
    shell::block_exit_signals();

    const std::vector<std::string> args(argv + 1, argv + argc);
    const auto command_line = mainapp::read_command_line(args);
    switch (command_line.action) {
        case mainapp::CommandLine::Action::Help:
            std::fputs(mainapp::kUsage.data(), stdout);
            return 0;
        case mainapp::CommandLine::Action::Version:
            std::printf("kestrune %s\n", std::string(app::kAppVersion).c_str());
            return 0;
        case mainapp::CommandLine::Action::Unknown:
            hand_over_or_refuse(args, command_line.unknown);
        case mainapp::CommandLine::Action::Run:
            break;
    }

    auto held = std::make_shared<lifecycle::ExitHeld>();
    {
        const auto crash = mainapp::start_crash_reporting();
        logging::LoggingOptions log_options;
        log_options.extra_outputs.push_back(crash.log_output);
        log_options.crash_reporting = crash.enabled;
        auto slot = held->value.lock_ignoring_poison();
        *slot = lifecycle::LoggingGuards{logging::init_logging(std::move(log_options)), crash.client};
    }
    // The preference is read afresh: the switch is the user's, not the start-up's.
    services::crash_report::start_crash_test_if_requested(app::crash_reporting_enabled());
    raise_open_file_limit();

    shell::ShellConfig config;
    config.args = args;
    config.context = build_context_on_big_stack();
    config.on_second_instance = mainapp::on_second_instance;
    config.command_handler = mainapp::invoke_handler;
    config.window_event_handler = mainapp::on_window_event;
    config.register_states = [held](shell::Shell& shell) {
        shell.manage(held);
    };
    config.setup = mainapp::setup_app;

    const auto choice = choose_shell(args);

    struct Started {
        std::shared_ptr<shell::Shell> shell;
        std::shared_ptr<shell::HeadlessShell> headless;  // null for the window
        bool handed_over = false;
    };
    Result<Started> built = [&]() -> Result<Started> {
        if (choice.window) {
            auto gtk = choice.window->build(std::move(config));
            if (!gtk) return std::unexpected(gtk.error());
            return Started{gtk->shell, nullptr, gtk->handed_over};
        }
        auto headless = shell::HeadlessShell::build(std::move(config));
        if (!headless) return std::unexpected(headless.error());
        return Started{headless->shell, headless->shell, headless->handed_over};
    }();
    if (!built) {
        std::fprintf(stderr, "Error: %s\n", built.error().debug_string().c_str());
        lifecycle::release_exit_held(*held);
        end_process(1);
    }
    if (built->handed_over) {
        lifecycle::release_exit_held(*held);
        end_process(0);
    }
    // Said once this start is the instance; a start that hands over leaves no trace.
    if (choice.window) logging::info("kestrune", "starting with the desktop window");
    else logging::info("kestrune", "running headless", {{"reason", choice.headless_reason}});
    std::shared_ptr<shell::Shell> shell = built->shell;
    shell::watch_exit_signals(shell);
    mainapp::report_earlier_native_crashes();

    const shell::RunCallback on_run_event = [](shell::Shell& s, shell::RunEvent event) {
        if (event == shell::RunEvent::ExitRequested) lifecycle::on_run_event_exit_requested(s);
        else lifecycle::run_exit_teardown(s);
    };
    int code = 0;
    if (built->headless) code = built->headless->run(on_run_event);
    else code = choice.window->run(*shell, on_run_event);
    shell->cleanup_before_exit();
    lifecycle::release_exit_held(*held);
    end_process(code);
}

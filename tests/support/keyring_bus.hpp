// Test support: a session bus of the test's own with a real gnome-keyring on it, unlocked, for one
// program home, and the desktop's own tools run against it (gdbus, secret-tool, the daemon itself).
// Ended with the object. The bus starts no service by itself, as on a desktop without a keyring
// installed for it: a keyring that ended stays ended until the test starts one (a bus with the
// machine's service files would start one for the machine's own home instead).
#pragma once

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>

#include <fmt/format.h>

#include "support/bus_loop.hpp"
#include "support/running_program.hpp"

namespace kestrune::testing {

inline bool on_path(const char* tool) {
    return std::system(fmt::format("command -v {} >/dev/null 2>&1", tool).c_str()) == 0;
}

// Starts, as `bus`, a session bus that starts no service by itself, its configuration written in
// `folder`; its address (empty when it did not start).
inline std::string start_bus_without_services(DesktopChild& bus, const fs::path& folder) {
    const fs::path config = folder / "session-bus.conf";
    std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
                             "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                             "<busconfig><type>session</type><listen>unix:tmpdir=/tmp</listen><auth>EXTERNAL</auth>"
                             "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                             "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n";
    return bus.start({"dbus-daemon", "--config-file=" + config.string(), "--nofork", "--nopidfile", "--print-address=3"});
}

class KeyringBus {
public:
    explicit KeyringBus(const ProgramHome& home) : home_(home) {
        address_ = start_bus_without_services(bus_, home.root());
        if (address_.empty()) return;
        const std::string script = fmt::format(
            "export DBUS_SESSION_BUS_ADDRESS='{}' HOME='{}' XDG_DATA_HOME='{}/.local/share'; "
            "printf throwaway | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1; "
            "gdbus wait --session --timeout 30 org.freedesktop.secrets && echo ready >&3; exec sleep infinity",
            address_, home.home().string(), home.home().string());
        ready_ = keyring_.start({"sh", "-c", script}, std::chrono::seconds(40)) == "ready";
    }
    bool ready() const { return ready_; }
    const std::string& address() const { return address_; }
    // Runs `command` as the desktop session of the home runs it, on this bus; its exit status.
    int desktop(const std::string& command) const {
        return std::system(fmt::format("export DBUS_SESSION_BUS_ADDRESS='{}' HOME='{}' XDG_DATA_HOME='{}/.local/share'; {}",
                                       address_, home_.home().string(), home_.home().string(), command)
                               .c_str());
    }
    // Starts the keyring on this bus again, unlocked, as the desktop's login does; true once it serves.
    bool start_keyring() const {
        return desktop("printf throwaway | gnome-keyring-daemon --replace --unlock --components=secrets >/dev/null 2>&1 && "
                       "gdbus wait --session --timeout 30 org.freedesktop.secrets") == 0;
    }
    // Kills the daemon that owns the Secret Service's name on this bus (and no other on the machine)
    // with `signal` (as `kill -s` names it), and waits until it is gone; true when it was.
    bool kill_keyring(const char* signal = "TERM") const {
        return desktop(fmt::format("pid=$(gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus "
                                   "--method org.freedesktop.DBus.GetConnectionUnixProcessID org.freedesktop.secrets | "
                                   "sed 's/.* \\([0-9]*\\),.*/\\1/') && kill -s {} \"$pid\" && "
                                   "while kill -0 \"$pid\" 2>/dev/null; do sleep 0.05; done",
                                   signal)) == 0;
    }

private:
    const ProgramHome& home_;
    DesktopChild bus_;
    DesktopChild keyring_;
    std::string address_;
    bool ready_ = false;
};

}  // namespace kestrune::testing

// Desktop notifications: markup that notification servers would read is escaped, and a machine
// without a session bus drops the notification without failing.
#include "platform/desktop_notifier.hpp"

#include <gtest/gtest.h>

#include "support/isolated_home.hpp"
#include "support/temp_folder.hpp"

namespace kestrune::platform {
namespace {

TEST(DesktopNotifier, EscapesMarkupAndLinks) {
    const std::pair<std::string, std::string> cases[] = {
        {"rm -rf build && echo <b>done</b>", "rm -rf build &amp;&amp; echo &lt;b&gt;done&lt;/b&gt;"},
        {R"(<a href="https://x.test">x</a>)", R"(&lt;a href="https://x.test"&gt;x&lt;/a&gt;)"},
        {"plain 'text' \"quoted\"", "plain 'text' \"quoted\""},
        {"&amp;", "&amp;amp;"},
    };
    for (const auto& [text, escaped] : cases) EXPECT_EQ(escape_notification_markup(text), escaped) << text;
}

TEST(DesktopNotifier, NoSessionBusIsNoError) {
    kestrune::testing::TempFolder runtime{"no-bus"};
    kestrune::testing::ScopedEnv env;
    env.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (runtime.path() / "missing").string());
    env.set("XDG_RUNTIME_DIR", runtime.path().string());
    auto shown = show_desktop_notification("Kestrune: title", "body");
    ASSERT_TRUE(shown) << shown.error().to_string();
    EXPECT_FALSE(*shown);
}

}  // namespace
}  // namespace kestrune::platform

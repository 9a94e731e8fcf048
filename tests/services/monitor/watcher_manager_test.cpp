// The watcher manager: one running set, replaced by the next activation, superseded activations,
// stops, and the agent-artifact path channel with its live matchers.
#include "services/monitor/watcher_manager.hpp"

#include <gtest/gtest.h>

#include "logging/log.hpp"
#include "services/monitor/live_artifact_matcher.hpp"
#include "support/temp_folder.hpp"

namespace kestrune::services::monitor {
namespace {

// Starts and stops watchers on temporary folders and reads the outcome from the active project,
// the log and the published artifact paths. An activation first takes a generation from the
// manager and then passes it to the start, which does nothing if a newer activation or a stop has
// come in between. A start may also carry artifact paths, which reach receivers and live matchers
// through a versioned channel. A start without a generation is not held against newer ones.
WatcherStart start_of(std::string id, std::filesystem::path root, std::optional<ArtifactPathList> paths = {},
                      std::optional<std::uint64_t> generation = {}) {
    WatcherStart start;
    start.project_id = std::move(id);
    start.root = std::move(root);
    start.artifact_paths = std::move(paths);
    start.generation = generation;
    return start;
}

// The folders are declared before the manager, so the manager is destroyed first and does not
// outlive the folders it watches. The channel keeps its receiver for the whole test, so the sender
// has a counterpart.
struct Fixture {
    testing::TempFolder a{"wm-a"};
    testing::TempFolder b{"wm-b"};
    WatcherManager manager;
    std::pair<ChangeSender, ChangeReceiver> channel = make_change_channel();
};

TEST(WatcherManager, ActivatingAnotherProjectStopsThePreviousWatchers) {
    Fixture f;
    logging::Capture capture;
    EXPECT_EQ(f.manager.active_project_id(), std::nullopt);
    ASSERT_TRUE(f.manager.start_watchers(start_of("A", f.a.path(), {}, f.manager.begin_activation()), f.channel.first).has_value());
    EXPECT_EQ(f.manager.active_project_id(), "A");
    ASSERT_TRUE(f.manager.start_watchers(start_of("B", f.b.path(), {}, f.manager.begin_activation()), f.channel.first).has_value());
    EXPECT_EQ(f.manager.active_project_id(), "B");
    // The first start had nothing to stop, so two starts give one record, and it names the project
    // that was replaced.
    const auto stopped = capture.find("stopping previous watcher");
    ASSERT_EQ(stopped.size(), 1u);
    EXPECT_EQ(std::get<std::string>(*logging::find_field(stopped[0], "prev_project")), "A");
    // Reactivating the running project starts a fresh set too.
    ASSERT_TRUE(f.manager.start_watchers(start_of("B", f.b.path()), f.channel.first).has_value());
    EXPECT_EQ(capture.find("stopping previous watcher").size(), 2u);
}

TEST(WatcherManager, AnActivationOvertakenByANewerOneOrAStopStartsNothing) {
    Fixture f;
    logging::Capture capture;
    const auto older = f.manager.begin_activation();
    const auto newer = f.manager.begin_activation();
    ASSERT_TRUE(f.manager.start_watchers(start_of("B", f.b.path(), {}, newer), f.channel.first).has_value());
    // The older activation arrives late. Its start reports success although it starts nothing, so
    // a caller cannot tell from the result that its watchers are running.
    ASSERT_TRUE(f.manager.start_watchers(start_of("A", f.a.path(), {}, older), f.channel.first).has_value());
    EXPECT_EQ(f.manager.active_project_id(), "B");
    EXPECT_EQ(capture.find("activation superseded at the watcher start; the latest activation's watchers stay").size(), 1u);

    // This generation is the latest until the stop. The stop moves the count on, so the start that
    // follows finds itself outdated and the manager stays idle.
    const auto before_stop = f.manager.begin_activation();
    f.manager.stop_watchers();
    EXPECT_FALSE(f.manager.is_current(before_stop));
    ASSERT_TRUE(f.manager.start_watchers(start_of("A", f.a.path(), {}, before_stop), f.channel.first).has_value());
    EXPECT_EQ(f.manager.active_project_id(), std::nullopt);
}

TEST(WatcherManager, StoppingTwiceIsHarmlessAndBumpsTheGenerationEachTime) {
    Fixture f;
    logging::Capture capture;
    ASSERT_TRUE(f.manager.start_watchers(start_of("A", f.a.path()), f.channel.first).has_value());
    const auto g = f.manager.begin_activation();
    f.manager.stop_watchers();
    EXPECT_FALSE(f.manager.is_current(g));
    // Nothing is running any more, but the second stop must still make this generation outdated.
    // Otherwise an activation begun before it could start watchers after it.
    const auto g2 = f.manager.begin_activation();
    f.manager.stop_watchers();
    EXPECT_FALSE(f.manager.is_current(g2));
    EXPECT_EQ(capture.find("stopping watcher").size(), 1u);
    EXPECT_EQ(capture.find("stop called on inactive watcher manager (idempotent)").size(), 1u);
}

TEST(WatcherManager, ArtifactPathsArePublishedForTheRunningProjectAndTakenBackOnAFailedStart) {
    Fixture f;
    // The receiver is taken before the first start and kept, so the checks below see the same
    // channel move from list to list.
    auto published = f.manager.agent_artifact_paths();
    ASSERT_TRUE(f.manager.start_watchers(start_of("A", f.a.path(), ArtifactPathList{"scratch/"}), f.channel.first).has_value());
    EXPECT_EQ(*published.borrow().value, ArtifactPathList{"scratch/"});

    const auto version = published.version();
    // B is not the running project, so its list is refused and the version stays where it was.
    EXPECT_FALSE(f.manager.publish_agent_artifact_paths("B", {"other/"}));
    EXPECT_EQ(published.version(), version);
    EXPECT_TRUE(f.manager.publish_agent_artifact_paths("A", {"scratch/"}));  // an equal list still moves the version
    EXPECT_EQ(published.version(), version + 1);

    // The folder does not exist, so the watch fails. Afterwards both the published list and the
    // active project must be A's again, with nothing left of "b-only/".
    auto failed = f.manager.start_watchers(start_of("B", f.b / "missing", ArtifactPathList{"b-only/"}), f.channel.first);
    ASSERT_FALSE(failed.has_value());
    EXPECT_TRUE(failed.error().to_string().starts_with("watcher watch failed: "));
    EXPECT_EQ(*published.borrow().value, ArtifactPathList{"scratch/"});
    EXPECT_EQ(f.manager.active_project_id(), "A");  // the running set stays
}

TEST(LiveAgentArtifactMatcher, RebuildsAfterAPublishAndKeepsTheLastListOnceClosed) {
    // The optional lets the test destroy the manager halfway while the matcher lives on.
    std::optional<WatcherManager> manager(std::in_place);
    testing::TempFolder root("wm-live");
    auto [tx, rx] = make_change_channel();
    LiveAgentArtifactMatcher live(manager->agent_artifact_paths());
    EXPECT_FALSE(live.is_agent_artifact("scratch/a.txt"));
    // This path matches before any list has been published, so it does not depend on the project's
    // own paths.
    EXPECT_TRUE(live.is_agent_artifact(".claude/tasks/t.json"));
    ASSERT_TRUE(manager->start_watchers(start_of("A", root.path(), ArtifactPathList{"Scratch", "**/*.LOG"}), tx).has_value());
    EXPECT_TRUE(live.is_agent_artifact("scratch/a.txt"));
    EXPECT_TRUE(live.is_agent_artifact("logs/a.log"));
    // Destroying the manager ends the publishing side. The matcher must go on answering from the
    // last list it saw.
    manager.reset();
    EXPECT_TRUE(live.is_agent_artifact("scratch/a.txt"));
}

}  // namespace
}  // namespace kestrune::services::monitor

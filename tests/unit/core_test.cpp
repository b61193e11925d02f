#include <gtest/gtest.h>

#include <pthread.h>

#include <memory>
#include <string>
#include <vector>

#include "build_settings.hpp"
#include "config.hpp"
#include "deskview/app.hpp"
#include "deskview/config.hpp"
#include "deskview/resources.hpp"
#include "deskview/thread.hpp"
#include "deskview/timeline.hpp"
#include "fake_backend.hpp"

namespace {

class Recorder final : public deskview::Resource {
 public:
  Recorder(std::vector<int>& log, int id) : log_(log), id_(id) {}
  ~Recorder() override { log_.push_back(id_); }

 private:
  std::vector<int>& log_;
  int id_;
};

}  // namespace

// What the timeline's sink received; the timeline is the process's, so other tests' steps come too.
std::vector<deskview::timeline::Step> sunk;
deskview::timeline::Clock::time_point sunk_first;

TEST(Timeline, KeepsStepsUntilASinkTakesThemThenPassesEachOn) {
  using namespace deskview::timeline;
  mark("kept step");
  const auto kept = steps();
  ASSERT_FALSE(kept.empty());
  EXPECT_EQ(kept.back().name, "kept step");

  set_sink([](const Step& step, Clock::time_point first) {
    sunk.push_back(step);
    sunk_first = first;
  });
  // Everything kept so far, in order, then each new step as it is marked.
  ASSERT_EQ(sunk.size(), kept.size());
  EXPECT_EQ(sunk.back().name, "kept step");
  mark("live step");
  ASSERT_EQ(sunk.size(), kept.size() + 1);
  EXPECT_EQ(sunk.back().name, "live step");
  EXPECT_EQ(sunk_first, kept.front().at);
  for (std::size_t i = 1; i < sunk.size(); ++i) EXPECT_LE(sunk[i - 1].at, sunk[i].at);

  set_sink(nullptr);
  mark("kept again");
  EXPECT_EQ(sunk.size(), kept.size() + 1);
  EXPECT_EQ(steps().back().name, "kept again");
}

TEST(ResourceTable, ClearReleasesEverythingNewestFirst) {
  std::vector<int> log;
  deskview::ResourceTable table;
  table.add(std::make_unique<Recorder>(log, 1));
  const auto second = table.add(std::make_unique<Recorder>(log, 2));
  table.add(std::make_unique<Recorder>(log, 3));
  EXPECT_TRUE(table.close(second));
  EXPECT_FALSE(table.close(second));
  EXPECT_EQ(log, std::vector<int>{2});
  table.clear();
  EXPECT_EQ(log, (std::vector<int>{2, 3, 1}));
  EXPECT_EQ(table.size(), 0u);
}

TEST(SemVer, ParsesAndRejects) {
  auto v = deskview::parse_semver("1.0.0");
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(v->major, 1u);
  EXPECT_EQ(v->minor, 0u);
  EXPECT_EQ(v->patch, 0u);
  EXPECT_TRUE(v->pre.empty());
  EXPECT_EQ(deskview::parse_semver("2.10.3-rc.1+build.5")->to_string(), "2.10.3-rc.1+build.5");
  for (const char* bad : {"", "1", "1.0", "1.0.0.0", "01.0.0", "1.0.x", "1.0.0-", "1.0.0+", "1..0"}) {
    EXPECT_FALSE(deskview::parse_semver(bad).ok()) << bad;
  }
}

TEST(RunOnThread, UsesTheRequestedStackAndName) {
  constexpr std::size_t kStack = 8 * 1024 * 1024;
  auto result = deskview::run_on_thread<std::pair<std::size_t, std::string>>("config-builder", kStack, [] {
    pthread_attr_t attr;
    pthread_getattr_np(pthread_self(), &attr);
    std::size_t size = 0;
    pthread_attr_getstacksize(&attr, &size);
    pthread_attr_destroy(&attr);
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    return std::make_pair(size, std::string(name));
  });
  ASSERT_TRUE(result.ok());
  EXPECT_GE(result->first, kStack);
  EXPECT_EQ(result->second, "config-builder");
}

TEST(RunOnThread, ReportsAThreadThatCannotBeCreated) {
  // A stack larger than the address space cannot be had.
  auto result = deskview::run_on_thread<int>("too-big", static_cast<std::size_t>(-1) / 2, [] { return 1; });
  ASSERT_FALSE(result.ok());
  EXPECT_FALSE(result.error().message.empty());
}

TEST(Configuration, HoldsTheApplicationValues) {
  auto config = quillon::build_config();
  ASSERT_TRUE(config.ok()) << config.error().message;
  EXPECT_EQ(config->product_name, "Quillon");
  EXPECT_EQ(config->version, "1.0.0");
  EXPECT_GE(config->identifier.size(), 9u);
  EXPECT_EQ(config->identifier.substr(config->identifier.size() - 8), ".desktop");
  EXPECT_TRUE(config->windows.empty());
  EXPECT_TRUE(config->with_global_bridge);
  EXPECT_FALSE(config->csp.has_value());
  // The site origin, parsed once from the build's site address: the off-site bar, downloads,
  // permission requests, the site grant and the main window all read this value.
  ASSERT_TRUE(config->site_origin);
  EXPECT_EQ(config->site_origin->serialize(), quillon::settings::kSiteUrl);
  EXPECT_EQ(config->grants.list.at(1).remote_origin, *config->site_origin);
}

namespace {

class SetupRecorder final : public deskview::Plugin {
 public:
  explicit SetupRecorder(bool& ran) : ran_(ran) {}
  std::string name() const override { return "recorder"; }
  deskview::Result<void> setup(deskview::App&) override {
    ran_ = true;
    return {};
  }

 private:
  bool& ran_;
};

}  // namespace

// Plug-ins name files after the identifier (the single-instance guard's lock and socket), so a
// build with an identifier that cannot name them stops before any plug-in is set up.
TEST(Builder, RefusesAnIdentifierBeforeAnyPluginRuns) {
  for (const char* id : {"../escape.desktop", "app.quillon", ""}) {
    SCOPED_TRACE(id);
    deskview::Config config;
    config.product_name = "Testapp";
    config.version = "1.0.0";
    config.identifier = id;
    bool ran = false;
    deskview::Builder builder;
    builder.plugin(std::make_unique<SetupRecorder>(ran));
    auto built = builder.build(std::move(config), std::make_unique<fake::Backend>());
    ASSERT_FALSE(built.ok());
    EXPECT_NE(built.error().message.find("invalid application identifier"), std::string::npos);
    EXPECT_FALSE(ran);
  }
}

// The Linux platform layer's hand-over of C++ objects to GLib (deskview/platform/object_data.hpp)
// and its weak references (deskview/platform/glib.hpp), on real GObjects: no display needed.
// Every object handed over is deleted exactly once, by its last owner.
#include <gtest/gtest.h>

#include <glib-object.h>

#include <memory>
#include <string>

#include "deskview/platform/glib.hpp"
#include "deskview/platform/object_data.hpp"

namespace {

using deskview::platform::delete_as;
using deskview::platform::delete_closure_data_as;
using deskview::platform::GObjectPtr;
using deskview::platform::ObjectDataKey;
using deskview::platform::SourceId;
using deskview::platform::WeakRef;

// Counts its own deletions in a counter that outlives it.
struct Tracked {
  Tracked(int& deletions, std::string name) : deletions(deletions), name(std::move(name)) {}
  ~Tracked() { ++deletions; }
  int& deletions;
  std::string name;
};

// A plain record that acts on its end, as a prompt that refuses when closed unanswered: it must
// be built in place, since a copy's end would count too.
struct Record {
  int& deletions;
  std::string name;
  bool answered = false;
  ~Record() { ++deletions; }
};

constexpr ObjectDataKey<Tracked> kFirst{"deskview-test-first"};
constexpr ObjectDataKey<Tracked> kSecond{"deskview-test-second"};
constexpr ObjectDataKey<Record> kRecord{"deskview-test-record"};

GObjectPtr<GObject> new_object() { return GObjectPtr<GObject>::adopt(G_OBJECT(g_object_new(G_TYPE_OBJECT, nullptr))); }

TEST(PlatformObjectData, TheObjectOwnsWhatItKeeps) {
  int deletions = 0;
  auto object = new_object();
  EXPECT_EQ(kFirst.get(object.get()), nullptr);

  Tracked& kept = kFirst.emplace(object.get(), deletions, "one");
  EXPECT_EQ(kFirst.get(object.get()), &kept);
  EXPECT_EQ(kSecond.get(object.get()), nullptr);       // another key sees nothing of it
  EXPECT_EQ(kFirst.get(new_object().get()), nullptr);  // nor does another object

  kFirst.attach(object.get(), std::make_unique<Tracked>(deletions, "two"));  // the first goes at once
  EXPECT_EQ(deletions, 1);
  EXPECT_EQ(kFirst.get(object.get())->name, "two");

  std::unique_ptr<Tracked> taken = kFirst.take(object.get());  // given back, not deleted
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->name, "two");
  EXPECT_EQ(kFirst.get(object.get()), nullptr);
  EXPECT_EQ(kFirst.take(object.get()), nullptr);
  EXPECT_EQ(deletions, 1);
  taken.reset();
  EXPECT_EQ(deletions, 2);

  kFirst.emplace(object.get(), deletions, "three");
  kSecond.emplace(object.get(), deletions, "four");
  const Record& record = kRecord.emplace(object.get(), deletions, "five");
  EXPECT_EQ(deletions, 2);
  EXPECT_EQ(record.name, "five");
  EXPECT_FALSE(record.answered);
  object.reset();  // finalised: it deletes what it keeps, each once
  EXPECT_EQ(deletions, 5);
}

TEST(PlatformObjectData, CallbackDataGoesWithItsSourceOrConnection) {
  int deletions = 0;
  // An idle source removed before it ran.
  SourceId idle(g_idle_add_full(
      G_PRIORITY_DEFAULT, [](gpointer) -> gboolean { return G_SOURCE_REMOVE; },
      std::make_unique<Tracked>(deletions, "idle").release(), delete_as<Tracked>));
  EXPECT_EQ(deletions, 0);
  idle.reset();
  EXPECT_EQ(deletions, 1);

  // A signal connection, first disconnected, then ended with its object.
  auto object = new_object();
  const gulong handler = g_signal_connect_data(
      object.get(), "notify", G_CALLBACK(+[](GObject*, GParamSpec*, gpointer) {}),
      std::make_unique<Tracked>(deletions, "disconnected").release(), delete_closure_data_as<Tracked>, GConnectFlags{});
  g_signal_handler_disconnect(object.get(), handler);
  EXPECT_EQ(deletions, 2);
  g_signal_connect_data(object.get(), "notify", G_CALLBACK(+[](GObject*, GParamSpec*, gpointer) {}),
                        std::make_unique<Tracked>(deletions, "finalised").release(), delete_closure_data_as<Tracked>,
                        GConnectFlags{});
  object.reset();
  EXPECT_EQ(deletions, 3);
}

TEST(PlatformGlib, AWeakReferenceFollowsItsObjectAcrossAHandOver) {
  auto object = new_object();
  auto weak = WeakRef<GObject>::to(object.get());
  // Handed over as a callback's data and taken back, as an asynchronous call does.
  WeakRef<GObject> back(weak.release());
  EXPECT_FALSE(weak);
  {
    GObjectPtr<GObject> strong = back.lock();
    EXPECT_EQ(strong.get(), object.get());
    object.reset();  // the strong reference keeps it alive
    EXPECT_TRUE(G_IS_OBJECT(strong.get()));
  }
  EXPECT_FALSE(back.lock());  // gone with its last strong reference
  EXPECT_FALSE(weak.lock());  // an empty weak reference has nothing
}

}  // namespace

// The owner template behind the platform layer's owners, with a recording stand-in for a system
// object: every handle is released exactly once, and references are counted as the system would.
#include <gtest/gtest.h>

#include <map>
#include <type_traits>
#include <utility>

#include "deskview/platform/owner.hpp"

namespace {

using deskview::platform::Owner;
using deskview::platform::PointerHandle;

struct Object {
  int refs = 1;
  int releases = 0;  // calls to release on this object, whatever its count
};

struct PlainTraits : PointerHandle<Object*> {
  static void release(Object* o) noexcept { ++o->releases; }
};
struct CountedTraits : PointerHandle<Object*> {
  static void release(Object* o) noexcept {
    ++o->releases;
    --o->refs;
  }
  static Object* add_ref(Object* o) noexcept {
    ++o->refs;
    return o;
  }
  static constexpr bool copyable = true;
};
struct MoveOnlyCountedTraits : CountedTraits {
  static constexpr bool copyable = false;
};

// A handle that is not a pointer, with 0 as "nothing" (like a window class atom).
std::map<int, int> released_ids;
struct IdTraits {
  using handle = int;
  static constexpr int null() noexcept { return 0; }
  static constexpr bool valid(int id) noexcept { return id != 0; }
  static void release(int id) noexcept { ++released_ids[id]; }
};

using Plain = Owner<PlainTraits>;
using Counted = Owner<CountedTraits>;
using MoveOnly = Owner<MoveOnlyCountedTraits>;

static_assert(!std::is_copy_constructible_v<Plain> && !std::is_copy_assignable_v<Plain>);
static_assert(std::is_nothrow_move_constructible_v<Plain> && std::is_nothrow_move_assignable_v<Plain>);
static_assert(std::is_copy_constructible_v<Counted> && std::is_copy_assignable_v<Counted>);
static_assert(!std::is_copy_constructible_v<MoveOnly> && !std::is_copy_assignable_v<MoveOnly>);
// A counted object is made with adopt() or ref(), never from a bare pointer.
static_assert(!std::is_constructible_v<Counted, Object*> && std::is_constructible_v<Plain, Object*>);

TEST(PlatformOwner, ReleasesOnceThroughMovesResetAndPut) {
  Object a, b, c;
  {
    Plain first(&a);
    Plain second(std::move(first));
    EXPECT_FALSE(first);
    EXPECT_EQ(second.get(), &a);
    Plain third;
    third = std::move(second);
    Plain& same = third;
    third = std::move(same);  // moving onto itself keeps the object
    EXPECT_EQ(third.get(), &a);
    EXPECT_EQ(a.releases, 0);

    third.reset(&b);  // the old object goes at once
    EXPECT_EQ(a.releases, 1);
    Object** out = third.put();  // an out-parameter: the old object goes before the call writes
    EXPECT_EQ(b.releases, 1);
    EXPECT_FALSE(third);
    *out = &c;
    EXPECT_EQ(third.get(), &c);
    EXPECT_EQ(third.release(), &c);  // given up, not released
    EXPECT_FALSE(third);
  }
  EXPECT_EQ(a.releases, 1);
  EXPECT_EQ(b.releases, 1);
  EXPECT_EQ(c.releases, 0);
}

TEST(PlatformOwner, CountsReferencesOfSharedObjects) {
  Object o;  // one reference, held by the "caller"
  {
    Counted adopted = Counted::adopt(&o);  // takes over the caller's reference
    EXPECT_EQ(o.refs, 1);
    Counted borrowed = Counted::ref(&o);  // a reference of its own
    EXPECT_EQ(o.refs, 2);
    Counted copy = adopted;
    EXPECT_EQ(o.refs, 3);
    copy = borrowed;  // same object: one reference dropped, one taken
    EXPECT_EQ(o.refs, 3);
    Counted& same = copy;
    copy = same;
    EXPECT_EQ(o.refs, 3);
    Counted moved = std::move(copy);
    EXPECT_EQ(o.refs, 3);
    EXPECT_EQ(moved->refs, 3);
  }
  EXPECT_EQ(o.refs, 0);
  EXPECT_EQ(o.releases, 4);  // the three owners, and the reference the copy assignment replaced

  EXPECT_FALSE(Counted::ref(nullptr));  // nothing to reference, nothing taken
  Object m;
  {
    MoveOnly only = MoveOnly::ref(&m);
    MoveOnly other = std::move(only);
    EXPECT_EQ(m.refs, 2);
  }
  EXPECT_EQ(m.refs, 1);
}

TEST(PlatformOwner, HandlesThatAreNotPointers) {
  released_ids.clear();
  {
    Owner<IdTraits> none;
    EXPECT_FALSE(none);
    Owner<IdTraits> seven(7);
    EXPECT_TRUE(seven);
    Owner<IdTraits> moved(std::move(seven));
    EXPECT_EQ(moved.get(), 7);
    moved.reset(9);
  }
  EXPECT_EQ(released_ids, (std::map<int, int>{{7, 1}, {9, 1}}));
}

}  // namespace

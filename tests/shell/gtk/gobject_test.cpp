// The owning handles and the typed signal connection, on plain GLib objects: no display needed.
#include "shell/gtk/gobject.hpp"

#include <gtest/gtest.h>

namespace {

using shell::gtk::Connect;
using shell::gtk::ConnectOwning;
using shell::gtk::Ref;
using shell::gtk::SignalHandler;

// Reads the field without taking a reference, so the object must still be alive.
guint Count(gpointer object) { return G_OBJECT(object)->ref_count; }

// Notes when an object is finalized, and how often.
struct Finalized {
    int times = 0;
    // A weak reference leaves ref_count alone, so watching does not disturb the counts under test.
    // GLib keeps the address of this struct, which must therefore outlive the watched object and
    // stay where it is.
    void Watch(GObject* object) {
        g_object_weak_ref(object, +[](gpointer data, GObject*) { ++static_cast<Finalized*>(data)->times; }, this);
    }
};

TEST(Ref, AdoptKeepsTheReferenceRetainAndCopiesAddOneMovesNone) {
    Finalized finalized;
    GObject* raw = G_OBJECT(g_object_new(G_TYPE_OBJECT, nullptr));
    finalized.Watch(raw);
    {
        // Takes over the reference that g_object_new returned, so the count stays 1. The raw
        // pointer is only borrowed from here on and is valid while a Ref holds the object.
        auto adopted = Ref<GObject>::Adopt(raw);
        EXPECT_EQ(Count(raw), 1u);
        auto retained = Ref<GObject>::Retain(raw);
        EXPECT_EQ(Count(raw), 2u);
        {
            const Ref<GObject> copy = retained;
            EXPECT_EQ(Count(raw), 3u);
        }
        EXPECT_EQ(Count(raw), 2u);
        // The move hands over the reference, leaving the source empty, so the count stays 2 and
        // the source releases nothing later.
        Ref<GObject> moved = std::move(retained);
        EXPECT_FALSE(retained);
        EXPECT_EQ(moved.get(), raw);
        EXPECT_EQ(Count(raw), 2u);
        Ref<GObject>& same = moved;
        moved = same;  // self-assignment keeps the reference
        EXPECT_EQ(Count(raw), 2u);
        moved.reset();
        EXPECT_FALSE(moved);
        EXPECT_EQ(Count(raw), 1u);
        EXPECT_EQ(finalized.times, 0);
    }
    EXPECT_EQ(finalized.times, 1);
}

TEST(Ref, AssigningReleasesTheOldObjectAndEmptyRefsReleaseNothing) {
    Finalized first;
    Finalized second;
    auto ref = Ref<GObject>::Adopt(G_OBJECT(g_object_new(G_TYPE_OBJECT, nullptr)));
    first.Watch(ref.get());
    // The second object exists before the assignment drops the first, so exactly one notice has
    // arrived afterwards.
    ref = Ref<GObject>::Adopt(G_OBJECT(g_object_new(G_TYPE_OBJECT, nullptr)));
    second.Watch(ref.get());
    EXPECT_EQ(first.times, 1);
    EXPECT_EQ(second.times, 0);
    ref = Ref<GObject>();
    EXPECT_EQ(second.times, 1);
    EXPECT_FALSE(Ref<GObject>::Retain(nullptr));
}

TEST(Ref, CountsBoxedTypesByTheirOwnFunctions) {
    bool freed = false;
    static const char kData[] = "pages";
    // GBytes is not a GObject and takes no weak reference, so its free function reports the
    // release instead. It runs when the last reference goes.
    auto bytes = Ref<GBytes>::Adopt(g_bytes_new_with_free_func(kData, sizeof kData, +[](gpointer flag) {
        *static_cast<bool*>(flag) = true;
    }, &freed));
    {
        // Once the first handle is reset, this one holds the only reference, so the flag flips
        // when the block ends.
        const auto kept = Ref<GBytes>::Retain(bytes.get());
        bytes.reset();
        EXPECT_FALSE(freed);
        EXPECT_EQ(g_bytes_get_size(kept.get()), sizeof kData);
    }
    EXPECT_TRUE(freed);
}

// Passed to the handler by address, since a lambda without captures has no other local place to
// report to.
struct Probe {
    int calls = 0;
    GSocketService* seen = nullptr;
};

TEST(Connect, HandsTheHandlerItsTypedDataAndReturnsItsValue) {
    const auto service = Ref<GSocketService>::Adopt(g_socket_service_new());
    Probe probe;
    // The template argument spells the signal's own signature; the handler takes the data pointer
    // as one extra, last parameter.
    Connect<gboolean(GSocketService*, GSocketConnection*, GObject*)>(
        service.get(), "incoming",
        [](GSocketService* self, GSocketConnection*, GObject*, Probe* data) -> gboolean {
            ++data->calls;
            data->seen = self;
            return TRUE;
        },
        &probe);
    gboolean handled = FALSE;
    // The two nulls stand for the connection and the source object. The signal returns a value, so
    // the variadic call needs the address of a gboolean last.
    g_signal_emit_by_name(service.get(), "incoming", nullptr, nullptr, &handled);
    EXPECT_TRUE(handled);
    EXPECT_EQ(probe.calls, 1);
    EXPECT_EQ(probe.seen, service.get());
}

TEST(Connect, HandlersWithoutDataAndOnADetailedSignal) {
    const auto cancellable = Ref<GCancellable>::Adopt(g_cancellable_new());
    static int cancelled = 0;
    // The counter is static so that the lambda can reach it without a capture. It would keep its
    // value if the test were repeated in one process, hence the reset.
    cancelled = 0;
    Connect<void(GCancellable*)>(cancellable.get(), "cancelled", [](GCancellable*) { ++cancelled; });
    g_cancellable_cancel(cancellable.get());
    EXPECT_EQ(cancelled, 1);

    const auto action = Ref<GSimpleAction>::Adopt(g_simple_action_new("go", nullptr));
    int notified = 0;
    // The part after the double colon is the detail, which limits the handler to changes of that
    // property. A new action starts enabled, so the first call below is a real change.
    Connect<void(GSimpleAction*, GParamSpec*)>(
        action.get(), "notify::enabled", [](GSimpleAction*, GParamSpec*, int* count) { ++*count; }, &notified);
    g_simple_action_set_enabled(action.get(), FALSE);
    g_simple_action_set_enabled(action.get(), FALSE);  // no change, no notification
    EXPECT_EQ(notified, 1);
}

TEST(ConnectOwning, FreesItsDataWhenTheInstanceGoes) {
    struct Owned {
        explicit Owned(bool* flag) : destroyed(flag) {}
        // Not copyable, so the flag can only be set by the one object handed over.
        Owned(const Owned&) = delete;
        ~Owned() { *destroyed = true; }
        bool* destroyed;
    };
    bool destroyed = false;
    auto cancellable = Ref<GCancellable>::Adopt(g_cancellable_new());
    // The signal is never emitted: the data must be freed with the connection, not by a call of
    // the handler.
    ConnectOwning<void(GCancellable*)>(
        cancellable.get(), "cancelled", [](GCancellable*, Owned*) {}, std::make_unique<Owned>(&destroyed));
    // The temporary unique_ptr is already gone here, so a false flag shows that the connection
    // took ownership.
    EXPECT_FALSE(destroyed);
    cancellable.reset();
    EXPECT_TRUE(destroyed);
}

#ifndef NDEBUG
TEST(ConnectDeathTest, ASignatureThatDoesNotMatchTheSignalStopsADebugBuild) {
    // Each death check runs its statement in a child process, so this test survives the abort. The
    // threadsafe style starts the binary afresh for it instead of continuing from a bare fork.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto cancellable = Ref<GCancellable>::Adopt(g_cancellable_new());
    EXPECT_DEATH(Connect<void(GCancellable*, gint)>(cancellable.get(), "cancelled", [](GCancellable*, gint) {}),
                 "parameter count");
    EXPECT_DEATH(Connect<gboolean(GCancellable*)>(cancellable.get(), "cancelled",
                                                  [](GCancellable*) -> gboolean { return TRUE; }),
                 "return type");
    // Spelt with one l on purpose: the signal is "cancelled", so the lookup by name fails.
    EXPECT_DEATH(Connect<void(GCancellable*)>(cancellable.get(), "canceled", [](GCancellable*) {}), "no such signal");
}
#endif

// Handlers of the wrong type do not compile.
using Incoming = gboolean(GSocketService*, GSocketConnection*, GObject*);
constexpr auto kRight = [](GSocketService*, GSocketConnection*, GObject*, Probe*) -> gboolean { return TRUE; };
// gboolean is an int, so a bool result is a different type even though it converts.
constexpr auto kBoolResult = [](GSocketService*, GSocketConnection*, GObject*, Probe*) -> bool { return true; };
constexpr auto kWrongParameter = [](GSocketService*, GSocketConnection*, GSocketService*, Probe*) -> gboolean {
    return TRUE;
};
// Used twice below: rejected when a Probe is to be passed, accepted when there is no data.
constexpr auto kMissingData = [](GSocketService*, GSocketConnection*, GObject*) -> gboolean { return TRUE; };
static_assert(SignalHandler<decltype(kRight), Incoming, Probe>);
static_assert(!SignalHandler<decltype(kRight), Incoming, int>);
static_assert(!SignalHandler<decltype(kBoolResult), Incoming, Probe>);
static_assert(!SignalHandler<decltype(kWrongParameter), Incoming, Probe>);
static_assert(!SignalHandler<decltype(kMissingData), Incoming, Probe>);
static_assert(SignalHandler<decltype(kMissingData), Incoming>);
// A lambda with a capture does not convert to a plain function pointer, so it must be refused even
// though its parameters and result match.
constexpr auto kCapturing = [count = 0](GSocketService*, GSocketConnection*, GObject*) -> gboolean {
    return count == 0;
};
static_assert(!SignalHandler<decltype(kCapturing), Incoming>);

}  // namespace

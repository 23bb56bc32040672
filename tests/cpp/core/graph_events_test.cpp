/*
 * Checks the change events a Graph queues: which operations queue one, in what order and with what
 * contents. Creations, deletions and label changes queue theirs directly, while in-place property
 * edits are bracketed by a before hook that captures the old state and an after hook that compares
 * it with the new one. The capture flag and the event buffer belong to the thread, not to a Graph,
 * so the fixture resets them around each test. Taking the events also empties the buffer, which is
 * why tests do so after their setup, to leave only the events under study.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>

#include "core/graph/graph.h"

namespace pelmanor {
namespace {

using PV = PropertyValue;
using Labels = std::vector<std::string>;

// Turns capture on for one test and leaves the thread clean afterwards.
class GraphEvents : public ::testing::Test {
protected:
    // Leftovers are dropped before capture goes on, so the first event a test sees is its own.
    void SetUp() override {
        take_change_events();
        clear_change_before_lists();
        set_change_capture(true);
    }
    void TearDown() override {
        set_change_capture(false);
        take_change_events();
        clear_change_before_lists();
    }
    // Sets key = value in place between the given hooks, as the query engine does.
    void set_in_place(NodeId n, const char* key, const PV& value) {
        // The node must exist, as the result of node_mut() is dereferenced unchecked. The edit has
        // to stay between the hooks, or the after hook would find no difference.
        g.before_node_change(n);
        (*g.node_mut(n))->properties.insert(g.register_property_key(key), value);
        g.after_node_change(n);
    }
    Graph g;
};

TEST_F(GraphEvents, CreateAndDeleteEvents) {
    const NodeId a = *g.create_node(Labels{"P", "Q"}, {{"k", PV(1)}, {"s", PV("x")}});
    const NodeId b = *g.create_node({}, {});
    const EdgeId full = *g.create_edge(a, b, "R", {{"w", PV(2)}});
    const EdgeId compact = *g.create_edge(b, a, "T", {});
    ASSERT_FALSE(g.create_edge(a, 99, "R", {}));     // no event for a failed create
    ASSERT_TRUE(g.create_node_with_id(50, {}, {}));  // explicit ids queue nothing
    ASSERT_TRUE(g.delete_edge(compact));
    // Both edges go before node a, because delete_node() refuses a node that still has edges.
    ASSERT_TRUE(g.delete_edge(full));
    ASSERT_FALSE(g.delete_node(77));
    ASSERT_TRUE(g.delete_node(a));

    const auto ev = take_change_events();
    // Four creations, two edge deletions and one node deletion. The two failed calls and the
    // explicit id add nothing.
    ASSERT_EQ(ev.size(), 7u);
    EXPECT_EQ(std::get<NodeCreatedEvent>(ev[0]).id, a);
    EXPECT_EQ(std::get<NodeCreatedEvent>(ev[1]).id, b);
    EXPECT_EQ(std::get<EdgeCreatedEvent>(ev[2]).id, full);
    EXPECT_EQ(std::get<EdgeCreatedEvent>(ev[3]).id, compact);
    // A deletion event has to carry type, ends and properties itself, since the edge can no longer
    // be looked up in the graph.
    const auto& dc = std::get<EdgeDeletedEvent>(ev[4]);
    EXPECT_EQ(dc.id, compact);
    EXPECT_EQ(dc.source, b);
    EXPECT_EQ(dc.target, a);
    EXPECT_EQ(dc.edge_type, "T");
    EXPECT_TRUE(dc.properties.empty());
    const auto& df = std::get<EdgeDeletedEvent>(ev[5]);
    EXPECT_EQ(df.properties, (NamedProperties{{"w", PV(2)}}));
    const auto& dn = std::get<NodeDeletedEvent>(ev[6]);
    EXPECT_EQ(change_event_kind(ev[6]), ChangeEventKind::NodeDeleted);
    EXPECT_EQ(dn.labels, (std::vector<std::string>{"P", "Q"}));
    EXPECT_EQ(dn.properties, (NamedProperties{{"k", PV(1)}, {"s", PV("x")}}));
}

TEST_F(GraphEvents, LabelEvents) {
    const NodeId a = *g.create_node({}, {});
    // Discards the creation event, so that the two label events stand at index 0 and 1.
    take_change_events();
    ASSERT_TRUE(g.add_label(a, "L"));
    ASSERT_FALSE(g.add_label(a, "L"));
    ASSERT_TRUE(g.remove_label(a, "L"));
    const auto ev = take_change_events();
    ASSERT_EQ(ev.size(), 2u);
    EXPECT_EQ(std::get<LabelAddedEvent>(ev[0]).label, "L");
    EXPECT_EQ(std::get<LabelRemovedEvent>(ev[1]).id, a);
}

TEST_F(GraphEvents, CaptureOffQueuesNothing) {
    set_change_capture(false);
    const NodeId a = *g.create_node(Labels{"P"}, {{"k", PV(1)}});
    (void)*g.create_edge(a, a, "R", {});
    ASSERT_TRUE(g.add_label(a, "Q"));
    g.before_node_change(a);
    (*g.node_mut(a))->properties.insert(*g.interner().lookup("k"), PV(2));
    g.after_node_change(a);
    ASSERT_TRUE(g.detach_delete_node(a));
    // With capture off the before hook must store nothing, or its state would wait for an after
    // hook that has already run.
    EXPECT_EQ(node_before_state_count(), 0u);
    set_change_capture(true);
    // Switching capture on again must not bring up anything done while it was off.
    EXPECT_TRUE(take_change_events().empty());
}

TEST_F(GraphEvents, HookDiffs) {
    const NodeId n = *g.create_node({}, {{"a", PV(1)}});
    take_change_events();

    set_in_place(n, "a", PV(2));
    auto ev = take_change_events();
    ASSERT_EQ(ev.size(), 1u);
    const auto& changed = std::get<NodePropertyChangedEvent>(ev[0]);
    EXPECT_EQ(changed.key, "a");
    EXPECT_EQ(changed.old_value, PV(1));
    EXPECT_EQ(changed.new_value, PV(2));

    set_in_place(n, "a", PV(2));  // the same value
    EXPECT_TRUE(take_change_events().empty());

    // One edit adds b and removes a: the event for b (current list) comes before the one for a.
    g.before_node_change(n);
    NodeRecord* rec = *g.node_mut(n);
    rec->properties.insert(g.register_property_key("b"), PV("new"));
    rec->properties.remove(*g.interner().lookup("a"));
    g.after_node_change(n);
    ev = take_change_events();
    ASSERT_EQ(ev.size(), 2u);
    const auto& added = std::get<NodePropertyChangedEvent>(ev[0]);
    EXPECT_EQ(added.key, "b");
    // An empty old value means the key was absent before the edit; below, an empty new value means
    // it was removed.
    EXPECT_EQ(added.old_value, std::nullopt);
    const auto& removed = std::get<NodePropertyChangedEvent>(ev[1]);
    EXPECT_EQ(removed.key, "a");
    EXPECT_EQ(removed.new_value, std::nullopt);
    EXPECT_EQ(node_before_state_count(), 0u);
}

TEST_F(GraphEvents, NaNIsNeverUnchangedAndTheNewestCaptureIsUsed) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const NodeId n = *g.create_node({}, {{"x", PV(nan)}, {"y", PV(1)}});
    take_change_events();
    g.before_node_change(n);
    g.after_node_change(n);
    auto ev = take_change_events();
    // Nothing was edited, but NaN does not equal itself, so x is reported as changed. y is 1 on
    // both sides and stays silent.
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(std::get<NodePropertyChangedEvent>(ev[0]).key, "x");

    // Two before hooks, one after: the newer capture (y = 2) is consumed, the older one stays.
    g.before_node_change(n);
    (*g.node_mut(n))->properties.insert(*g.interner().lookup("y"), PV(2));
    g.before_node_change(n);
    (*g.node_mut(n))->properties.insert(*g.interner().lookup("y"), PV(3));
    g.after_node_change(n);
    ev = take_change_events();
    // Two captures less the one consumed leaves the capture with y = 1.
    EXPECT_EQ(node_before_state_count(), 1u);
    bool saw_y = false;
    for (const auto& e : ev) {
        const auto& c = std::get<NodePropertyChangedEvent>(e);
        // x is still NaN and reports a change again, so the loop has to pick out y by its key.
        if (c.key != "y") continue;
        saw_y = true;
        EXPECT_EQ(c.old_value, PV(2));
        EXPECT_EQ(c.new_value, PV(3));
    }
    EXPECT_TRUE(saw_y);
    clear_change_before_lists();
    EXPECT_EQ(node_before_state_count(), 0u);
}

TEST_F(GraphEvents, PropertyHooksTakeTheFullPathWhileCapturing) {
    const NodeId n = *g.create_node(Labels{"A"}, {{"k", PV(1)}});
    take_change_events();
    g.before_node_property_change(n, "k");
    (*g.node_mut(n))->properties.insert(*g.interner().lookup("k"), PV(5));
    g.after_node_property_change(n, "k");
    auto ev = take_change_events();
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(std::get<NodePropertyChangedEvent>(ev[0]).new_value, PV(5));

    // With capture off the property hooks take the single-key path and queue nothing.
    set_change_capture(false);
    EXPECT_TRUE(g.change_hooks_idle());
    g.before_node_property_change(n, "never_interned");
    g.after_node_property_change(n, "never_interned");
    // Looking at a key that was never used must not intern it as a side effect.
    EXPECT_FALSE(g.interner().lookup("never_interned"));
    EXPECT_EQ(node_before_state_count(), 0u);
}

// A compact edge is captured with an empty list, so its first properties show as assignments.
TEST_F(GraphEvents, EdgeHooksAndFirstPropertiesOfACompactEdge) {
    const NodeId a = *g.create_node({}, {});
    const EdgeId e = *g.create_edge(a, a, "R", {});
    take_change_events();
    // With capture on the hooks have work to do, so they may not count as idle.
    EXPECT_FALSE(g.change_hooks_idle());
    g.before_edge_property_change(e, "w");
    (*g.edge_mut(e))->properties.insert(g.register_property_key("w"), PV(1));
    g.after_edge_property_change(e, "w");
    auto ev = take_change_events();
    ASSERT_EQ(ev.size(), 1u);
    const auto& c = std::get<EdgePropertyChangedEvent>(ev[0]);
    EXPECT_EQ(c.id, e);
    EXPECT_EQ(c.key, "w");
    EXPECT_EQ(c.old_value, std::nullopt);
    EXPECT_EQ(c.new_value, PV(1));

    g.before_edge_change(e);
    (*g.edge_mut(e))->properties.remove(*g.interner().lookup("w"));
    g.after_edge_change(e);
    ev = take_change_events();
    ASSERT_EQ(ev.size(), 1u);
    // The first edit left w = 1, so the removal must report that as the old value.
    EXPECT_EQ(std::get<EdgePropertyChangedEvent>(ev[0]).old_value, PV(1));
    EXPECT_EQ(edge_before_state_count(), 0u);
}

TEST_F(GraphEvents, CaptureIsPerThread) {
    std::vector<ChangeEvent> other_events;
    // Starts as the opposite of the expected result, so the check passes only if the thread really
    // wrote false.
    bool other_flag = true;
    std::thread t([&] {
        other_flag = change_capture_enabled();
        Graph h;
        (void)h.create_node({}, {});
        set_change_capture(true);
        (void)h.create_node({}, {});
        other_events = take_change_events();
    });
    // The results are read after the join, which also makes the other thread's writes visible
    // here.
    t.join();
    EXPECT_FALSE(other_flag);
    ASSERT_EQ(other_events.size(), 1u);
    // Ids in a new Graph start at 0, so id 1 is the second node. The first was created before
    // capture went on and queued nothing.
    EXPECT_EQ(std::get<NodeCreatedEvent>(other_events[0]).id, 1u);
    // The main thread's buffer saw nothing of it and its flag is still on.
    EXPECT_TRUE(change_capture_enabled());
    EXPECT_TRUE(take_change_events().empty());
}

// Other threads switching capture on and off (or ending while it is on) leave this thread's capture as it
// was: it still sees its own events, and once it turns capture off it queues nothing.
TEST_F(GraphEvents, OtherThreadsSwitchingCaptureLeaveThisOneAsItWas) {
    // Each thread is joined before the next starts, so the switches happen in a fixed order.
    // Repeating the round would let an effect that adds up across threads show.
    for (int round = 0; round < 3; ++round) {
        std::thread([] {
            set_change_capture(true);
            set_change_capture(true);  // twice on counts once
            set_change_capture(false);
            set_change_capture(false);
        }).join();
        std::thread([] { set_change_capture(true); }).join();  // ends capturing
        std::thread([] { set_change_capture(false); }).join();  // was never on
    }
    const NodeId n = *g.create_node({}, {});
    auto events = take_change_events();
    // Capture was switched on for this thread in SetUp() and must still be on after all the
    // switching elsewhere.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(std::get<NodeCreatedEvent>(events[0]).id, n);
    set_change_capture(false);
    (void)g.create_node({}, {});
    EXPECT_TRUE(take_change_events().empty());
    EXPECT_FALSE(change_capture_enabled());
}

}  // namespace
}  // namespace pelmanor

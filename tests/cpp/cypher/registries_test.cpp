// The process-wide registries: trigger order and the active count, job flags shared between copies, the
// static store's copies and prefixes, line splitting of the log stream, and changes taken back by a failed
// frame of the registry journal.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/util/registry_journal.h"
#include "cypher/triggers/job_registry.h"
#include "cypher/triggers/log_ring.h"
#include "cypher/triggers/trigger_registry.h"
#include "cypher/value/static_store.h"

namespace pelmanor {
namespace {

// The input order is kept, so comparing the result with a list of names also checks the order.
std::vector<std::string> names_of(const std::vector<Trigger>& triggers) {
    std::vector<std::string> out;
    for (const Trigger& t : triggers) out.push_back(t.name);
    return out;
}

TEST(TriggerRegistryTest, OrderAndActiveCount) {
    TriggerRegistry& r = trigger_registry();
    // The registry is shared by the whole process, so whatever other tests left in it is emptied
    // first; a leftover trigger would upset the checks on the active count and on the full
    // snapshot.
    r.take_all();
    EXPECT_FALSE(r.has_active());
    r.upsert(Trigger{"b", "RETURN 1", {}, {}, false});
    r.upsert(Trigger{"a", "RETURN 1", {}, {}, false});
    // Registering a name that exists hands back the trigger it displaced, here b with its first
    // query.
    auto replaced = r.upsert(Trigger{"b", "RETURN 2", {}, {}, false});
    ASSERT_TRUE(replaced);
    EXPECT_EQ(replaced->query, "RETURN 1");
    // The calls were b, a, b: the name b appears once, after a.
    EXPECT_EQ(names_of(r.snapshot()), (std::vector<std::string>{"a", "b"}));

    // Pausing every trigger leaves none active; registering a paused name again makes it active.
    EXPECT_TRUE(r.set_paused("a", true));
    // Both triggers are now paused, so the active count falls from two to zero, although both stay
    // registered.
    EXPECT_TRUE(r.set_paused("b", true));
    EXPECT_FALSE(r.has_active());
    // Pausing or resuming an unknown name reports false and registers nothing.
    EXPECT_FALSE(r.set_paused("zz", false));
    // The replacement carries a false paused flag and displaces the paused a, so the count goes
    // from zero to one.
    r.upsert(Trigger{"a", "RETURN 3", {}, {}, false});
    EXPECT_TRUE(r.has_active());
    auto removed = r.remove("a");
    ASSERT_TRUE(removed);
    EXPECT_FALSE(r.has_active());  // b is still paused
    EXPECT_FALSE(r.remove("a"));

    // Taking all triggers returns what was removed; the paused b is among them.
    EXPECT_EQ(names_of(r.take_all()), (std::vector<std::string>{"b"}));
    EXPECT_TRUE(r.snapshot().empty());
    EXPECT_FALSE(r.has_active());
}

TEST(JobRegistryTest, ReplacingAndCancellingShareFlags) {
    ScheduledJob first = job_registry_add("j", 0, 0);
    ScheduledJob second = job_registry_add("j", 3, 0);
    // Adding the second j cancels the first. The handle held here sees it because copies of a job
    // share their flags.
    EXPECT_TRUE(first.cancelled());
    EXPECT_FALSE(second.cancelled());
    // Finishing marks the job done but leaves it registered, so the snapshot still lists it, with
    // the flag set through the copy.
    finish_job(second);
    auto listed = job_registry_snapshot();
    // The whole registry is counted, so this holds only when other tests remove the jobs they add.
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].delay, 3);
    EXPECT_TRUE(listed[0].done());
    job_registry_withdraw(first);  // no longer registered: nothing happens
    EXPECT_EQ(job_registry_snapshot().size(), 1u);
    auto cancelled = job_registry_cancel("j");
    ASSERT_TRUE(cancelled);
    EXPECT_TRUE(second.cancelled());
    EXPECT_TRUE(job_registry_snapshot().empty());
}

TEST(JobRegistryTest, TakingBackARegistrationRestoresTheReplacedJob) {
    ScheduledJob other = job_registry_add("tb.other", 0, 0);
    ScheduledJob first = job_registry_add("tb.j", 1, 0);
    ScheduledJob last = job_registry_add("tb.z", 0, 0);
    // Unlike a plain add, this returns a record that also holds the replaced job, which is what
    // taking the registration back needs.
    const JobRegistration failed = job_registry_register("tb.j", 2, 0);
    ASSERT_TRUE(failed.replaced);
    EXPECT_TRUE(first.cancelled());
    job_registry_take_back(failed);
    // The first job is back, not cancelled, in its place; the failed one is gone.
    EXPECT_FALSE(first.cancelled());
    auto listed = job_registry_snapshot();
    // The three are tb.j, tb.other and tb.z; the failed registration had replaced tb.j and so
    // never made a fourth.
    ASSERT_EQ(listed.size(), 3u);
    EXPECT_EQ(listed[0].name, "tb.j");  // listed by name
    EXPECT_EQ(listed[0].delay, 1);
    // The restored job carries the flags of the handle in first, so cancelling it later shows
    // through that handle too.
    EXPECT_EQ(listed[0].flags, first.flags);
    // A registration without a predecessor leaves nothing; one whose name was registered again since leaves
    // the newer job alone.
    const JobRegistration fresh = job_registry_register("tb.new", 0, 0);
    EXPECT_FALSE(fresh.replaced);
    job_registry_take_back(fresh);
    EXPECT_EQ(job_registry_snapshot().size(), 3u);
    // Delay 3 replaces the first job, then delay 4 replaces delay 3. Taking back the middle one
    // must neither remove the newest nor revive the first, which stays cancelled.
    const JobRegistration overtaken = job_registry_register("tb.j", 3, 0);
    ScheduledJob newer = job_registry_add("tb.j", 4, 0);
    job_registry_take_back(overtaken);
    listed = job_registry_snapshot();
    ASSERT_EQ(listed.size(), 3u);
    EXPECT_EQ(listed[0].flags, newer.flags);
    EXPECT_TRUE(first.cancelled());
    // Jobs outlive the test in the shared registry, so each one is removed by name.
    for (const char* name : {"tb.other", "tb.j", "tb.z"}) EXPECT_TRUE(job_registry_cancel(name));
    (void)other;
    (void)last;
}

TEST(StaticStoreTest, SetGetListAndRemove) {
    // The store is process-wide: this test keeps to keys under its own prefix.
    EXPECT_FALSE(static_store_set("reg.ab", Value::integer(1)));
    EXPECT_FALSE(static_store_set("reg.aB", Value::integer(2)));
    EXPECT_FALSE(static_store_set("reg.b", Value::integer(3)));
    // Setting a key returns the value it had before, here 1; the three calls above found none and
    // returned empty.
    auto before = static_store_set("reg.ab", Value::integer(4));
    ASSERT_TRUE(before);
    EXPECT_EQ(before->as_int(), 1);
    auto listed = static_store_list("reg.a");
    // The prefix matches two of the three keys. They come sorted by byte value, so capital B
    // precedes small b although it was set later.
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0].first, "reg.aB");
    EXPECT_EQ(listed[1].first, "reg.ab");
    EXPECT_EQ(static_store_get_all("reg.").as_map().size(), 3u);
    // Setting a null value removes the key, and the old value comes back as proof that it was
    // there.
    for (const char* key : {"reg.ab", "reg.aB", "reg.b"}) EXPECT_TRUE(static_store_set(key, Value()));
    EXPECT_FALSE(apoc_static_get("reg.ab"));
    EXPECT_TRUE(static_store_list("reg.").empty());
}

TEST(LogRingTest, SplitLines) {
    struct Case {
        std::string text;
        std::vector<std::string> lines;
    };
    const std::vector<Case> cases = {
        {"", {}},
        {"\n", {""}},
        {"a\nb\n", {"a", "b"}},
        {"a\r\nb", {"a", "b"}},
        {"a\r\r\n\n", {"a\r", ""}},
        {"\r", {"\r"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> got;
        // One carriage return directly before a newline is dropped with it, so "a\r\r\n" keeps
        // one. A final newline opens no further line, and a lone carriage return is kept as text.
        for (std::string_view line : split_lines(c.text)) got.emplace_back(line);
        EXPECT_EQ(got, c.lines) << c.text;
    }
    // Splitting text adds nothing to the ring itself.
    EXPECT_TRUE(log_ring_snapshot().empty());
}

// Where each name stands in registration order, in that order, with its query and paused flag.
std::vector<std::string> trigger_places(const std::vector<std::string>& names) {
    std::vector<std::string> out;
    for (const std::string& name : names) {
        // The result follows the names passed in, and the place is part of each string, so a
        // trigger restored at another position makes the comparison fail.
        auto e = trigger_registry().entry(name);
        out.push_back(e ? fmt::format("{}@{} {}{}", name, e->place, e->trigger.query, e->trigger.paused ? " paused" : "")
                        : name + " absent");
    }
    return out;
}

TEST(RegistryJournalTest, AFailedFrameLeavesTriggersInTheirPlaces) {
    TriggerRegistry& r = trigger_registry();
    r.take_all();
    r.upsert(Trigger{"a", "RETURN 1", {}, {}, false});
    // Starting paused makes the frame restore a flag as well as a query and a place.
    r.upsert(Trigger{"b", "RETURN 2", {}, {}, true});
    r.upsert(Trigger{"c", "RETURN 3", {}, {}, false});
    // Nothing is registered as d, so its line reads absent and the one added in the frame must
    // vanish.
    const std::vector<std::string> names{"a", "b", "c", "d"};
    const std::vector<std::string> before = trigger_places(names);
    {
        // A frame that ends without keep() undoes the changes made during its life.
        RegistryJournalFrame frame;
        r.upsert(Trigger{"a", "RETURN 9", {}, {}, false});  // moves to the end
        r.set_paused("c", true);
        r.set_paused("b", false);
        r.remove("b");
        r.upsert(Trigger{"d", "RETURN 4", {}, {}, false});
        // Three are left here: a, c and d, since b was removed just before.
        EXPECT_EQ(r.take_all().size(), 3u);
        // This b has another query and is not paused; undoing must drop it and bring back the
        // original.
        r.upsert(Trigger{"b", "RETURN 5", {}, {}, false});
    }
    EXPECT_EQ(trigger_places(names), before);
    EXPECT_TRUE(r.has_active());
    {
        RegistryJournalFrame frame;
        // With b paused from the start, pausing a and c leaves none active.
        r.set_paused("a", true);
        r.set_paused("c", true);
        EXPECT_FALSE(r.has_active());
    }
    EXPECT_TRUE(r.has_active());  // the active count is restored with the flags
    {
        RegistryJournalFrame frame;
        r.remove("c");
        // After keep() the end of the frame undoes nothing, so c stays removed.
        frame.keep();
    }
    EXPECT_FALSE(r.entry("c"));
    r.take_all();
}

TEST(RegistryJournalTest, AFailedFrameLeavesStaticValuesAndJobsAsTheyWere) {
    static_store_set("rj.k", Value::integer(1));
    ScheduledJob kept = job_registry_add("rj.j", 1, 0);
    // Done is set before the frame, so it must survive both the cancelling and the restoring.
    finish_job(kept);
    {
        RegistryJournalFrame frame;
        static_store_set("rj.k", Value::string("x"));
        // The key goes from 1 to a string to absent, and all of it has to be unwound back to 1.
        static_store_set("rj.k", Value());
        static_store_set("rj.new", Value::integer(2));
        job_registry_add("rj.j", 2, 0);  // replaces (and cancels) the registered job
        job_registry_add("rj.other", 0, 0);
        // This cancels the replacement with delay 2; the kept job was already cancelled when it
        // was replaced.
        job_registry_cancel("rj.j");
        EXPECT_TRUE(kept.cancelled());
    }
    auto k = apoc_static_get("rj.k");
    ASSERT_TRUE(k && k->is(ValueKind::Integer));
    EXPECT_EQ(k->as_int(), 1);
    EXPECT_FALSE(apoc_static_get("rj.new"));
    std::vector<std::string> jobs;
    // Only this test's prefix is looked at. The last field tells whether the listed job has the
    // flags of the kept one.
    for (const ScheduledJob& j : job_registry_snapshot())
        if (j.name.starts_with("rj.")) jobs.push_back(fmt::format("{} {} {}", j.name, j.delay, j.flags == kept.flags));
    EXPECT_EQ(jobs, (std::vector<std::string>{"rj.j 1 true"}));
    EXPECT_FALSE(kept.cancelled());
    EXPECT_TRUE(kept.done());
    static_store_set("rj.k", Value());
    job_registry_cancel("rj.j");
}

}  // namespace
}  // namespace pelmanor

/*
 * Exercises an undo journal: steps given to registry_journal_record are collected while a
 * RegistryJournalFrame is open, and a frame that ends without keep() runs the steps recorded since
 * it opened, newest first. A kept inner frame leaves its steps to the enclosing frame, while a
 * kept outermost frame drops them. The journal is reached through free functions, not an object,
 * so its state carries over between blocks, and the tests close their frames before checking the
 * final result.
 */
#include "core/util/registry_journal.h"

#include <gtest/gtest.h>

#include <expected>
#include <stdexcept>
#include <string>
#include <vector>

namespace pelmanor {
namespace {

// Steps that write their name into a shared log when they run.
struct StepLog {
    // Holds names in the order the steps ran, not the order they were recorded, so the expected
    // lists read as undo order.
    std::vector<std::string> ran;
    void record(std::string name) {
        // The step copies name, which ends with this call, but keeps a pointer to the log. The log
        // must therefore outlive the frame that may run the step, so tests declare it first,
        // outside the frame's block.
        registry_journal_record([this, name] { ran.push_back(name); });
    }
};

TEST(RegistryJournal, WithoutAFrameNothingIsRecordedAndEveryChangeIsFinal) {
    StepLog log;
    EXPECT_FALSE(registry_journal_recording());
    log.record("lost");
    EXPECT_EQ(registry_journal_size(), 0u);
    {
        RegistryJournalFrame frame;  // fails, but holds nothing
    }
    EXPECT_TRUE(log.ran.empty());
}

TEST(RegistryJournal, AFailedFrameRunsItsStepsNewestFirst) {
    StepLog log;
    {
        RegistryJournalFrame frame;
        EXPECT_TRUE(registry_journal_recording());
        log.record("a");
        log.record("b");
        log.record("c");
        EXPECT_EQ(registry_journal_size(), 3u);
    }
    EXPECT_EQ(log.ran, (std::vector<std::string>{"c", "b", "a"}));
    EXPECT_EQ(registry_journal_size(), 0u);
    EXPECT_FALSE(registry_journal_recording());
}

TEST(RegistryJournal, AKeptOutermostFrameForgetsItsSteps) {
    StepLog log;
    {
        RegistryJournalFrame frame;
        log.record("a");
        {
            RegistryJournalFrame inner;
            log.record("b");
            // Hands "b" to the outer frame, whose own keep() then discards both "a" and "b".
            inner.keep();
        }
        frame.keep();
    }
    EXPECT_TRUE(log.ran.empty());
    EXPECT_EQ(registry_journal_size(), 0u);
    // A later failing frame does not see them either.
    {
        RegistryJournalFrame frame;
        log.record("c");
    }
    EXPECT_EQ(log.ran, (std::vector<std::string>{"c"}));
}

// (inner kept, outer kept, steps run in order)
struct NestingCase {
    bool inner_kept;
    bool outer_kept;
    std::vector<std::string> ran_after_inner;
    // Cumulative: it includes what the inner frame already ran. With neither frame kept, inner2
    // and inner1 run when the inner one ends, then after and before when the outer one does.
    std::vector<std::string> ran_after_outer;
};

TEST(RegistryJournal, NestedFramesHandTheirStepsOutwardOrTakeThemBackAtOnce) {
    const NestingCase cases[] = {
        // A kept inner frame's steps are the outer frame's: undone with it, after the outer's own later step.
        {true, false, {}, {"after", "inner2", "inner1", "before"}},
        {true, true, {}, {}},
        // A failed inner frame takes back its own steps at once, and only those.
        {false, true, {"inner2", "inner1"}, {"inner2", "inner1"}},
        {false, false, {"inner2", "inner1"}, {"inner2", "inner1", "after", "before"}},
    };
    for (const NestingCase& c : cases) {
        StepLog log;
        std::vector<std::string> after_inner;
        {
            RegistryJournalFrame outer;
            log.record("before");
            {
                RegistryJournalFrame inner;
                log.record("inner1");
                log.record("inner2");
                if (c.inner_kept) inner.keep();
            }
            // Copied here because log.ran may grow again when the outer frame ends.
            after_inner = log.ran;
            log.record("after");
            if (c.outer_kept) outer.keep();
        }
        EXPECT_EQ(after_inner, c.ran_after_inner) << c.inner_kept << c.outer_kept;
        EXPECT_EQ(log.ran, c.ran_after_outer) << c.inner_kept << c.outer_kept;
        EXPECT_EQ(registry_journal_size(), 0u);
    }
}

TEST(RegistryJournal, AFrameLeftByAnExceptionIsUndone) {
    StepLog log;
    try {
        // Declared inside the try block, so unwinding destroys the frame, and runs its step,
        // before the handler is entered.
        RegistryJournalFrame frame;
        log.record("a");
        throw std::runtime_error("cut short");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(log.ran, (std::vector<std::string>{"a"}));
}

TEST(RegistryJournal, StepsRecordNothingWhileRunningAndAThrowingStepIsSkipped) {
    std::vector<std::string> ran;
    {
        // Stays open so that recording is seen to resume after the inner undo. Without it, a false
        // from registry_journal_recording() could just mean that no frame was left.
        RegistryJournalFrame outer;
        {
            RegistryJournalFrame frame;
            registry_journal_record([&] { ran.push_back("first"); });
            registry_journal_record([&] {
                // Logged before the throw to show that the step was started; "first" must still
                // run after it.
                ran.push_back("throws");
                throw std::runtime_error("no room");
            });
            // An undo step that goes through a registry which records its own changes.
            registry_journal_record([&] {
                EXPECT_FALSE(registry_journal_recording());
                // Had this been queued, the size check below would count it, or a frame would run
                // it and add its name to ran.
                registry_journal_record([&] { ran.push_back("recorded while undoing"); });
                ran.push_back("restores");
            });
        }
        EXPECT_TRUE(registry_journal_recording());
        EXPECT_EQ(registry_journal_size(), 0u);
    }
    EXPECT_EQ(ran, (std::vector<std::string>{"restores", "throws", "first"}));
}

TEST(RegistryJournal, AFrameAroundAResultIsKeptOnlyWhenTheResultHoldsAValue) {
    StepLog log;
    std::expected<int, std::string> ok = with_registry_frame([&]() -> std::expected<int, std::string> {
        log.record("kept");
        return 1;
    });
    // The error comes back as an ordinary return value, with no exception, so the undo depends on
    // the result itself.
    std::expected<int, std::string> failed = with_registry_frame([&]() -> std::expected<int, std::string> {
        log.record("undone");
        return std::unexpected("no");
    });
    EXPECT_EQ(ok, 1);
    EXPECT_FALSE(failed);
    EXPECT_EQ(log.ran, (std::vector<std::string>{"undone"}));
}

}  // namespace
}  // namespace pelmanor

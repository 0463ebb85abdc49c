// Batched page calls: one script run per batch, the same calls in the same order, each call
// kept apart from the others' failures.
#include "download/page_batch.h"

#include <gtest/gtest.h>

#include "download_fakes.h"

namespace zemlo::download::test {
namespace {

TEST(BatchedPage, OutsideABatchEachCallRunsAtOnce) {
    RecordingPage page;
    BatchedPage batched(page);
    batched.run_script("a()");
    batched.run_script("b()");
    EXPECT_EQ(page.scripts, (std::vector<std::string>{"a()", "b()"}));
}

TEST(BatchedPage, NestedBatchesSendOnceInOrderWhenTheOutermostEnds) {
    RecordingPage page;
    BatchedPage batched(page);
    {
        PageBatchScope outer(batched);
        batched.run_script("a()");
        {
            PageBatchScope inner(batched);
            batched.run_script("b(\"}\")");
        }
        EXPECT_TRUE(page.scripts.empty());
        batched.run_script("c()");
        EXPECT_EQ(batched.pending_calls(), 3u);
    }
    ASSERT_EQ(page.scripts.size(), 1u);
    EXPECT_EQ(page.scripts[0],
              "try{a()}catch(e){}\ntry{b(\"}\")}catch(e){}\ntry{c()}catch(e){}\n");
    batched.run_script("d()");
    EXPECT_EQ(page.scripts.back(), "d()");
}

TEST(BatchedPage, AnEmptyBatchSendsNothing) {
    RecordingPage page;
    BatchedPage batched(page);
    { PageBatchScope batch(batched); }
    batched.end_batch();  // an unmatched end is ignored
    EXPECT_TRUE(page.scripts.empty());
}

}  // namespace
}  // namespace zemlo::download::test

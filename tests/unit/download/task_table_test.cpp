// The task table's lookups by id: the first entry in table order, also after removals and with
// two entries of the same id.
#include "download/task_table.h"

#include <gtest/gtest.h>

namespace zemlo::download {
namespace {

TaskEntry entry(const std::string& id, const std::string& name) {
    TaskEntry e;
    e.task.task_id = id;
    e.task.filename = name;
    return e;
}

TEST(TaskTable, FindsTheFirstEntryWithTheIdThroughRemovals) {
    TaskTable table;
    auto lock = table.lock();
    table.append(entry("1", "a"));
    table.append(entry("2", "b"));
    table.append(entry("1", "c"));  // the same id again
    table.append(entry("3", "d"));

    EXPECT_EQ(table.find_task("1")->task.filename, "a");
    EXPECT_EQ(table.find_task("3"), table.at(4));
    EXPECT_EQ(table.find_task("4"), nullptr);
    EXPECT_EQ(table.find_task(""), nullptr);

    // Removing the first of two: the second is found; removing that: none.
    EXPECT_EQ(table.remove("1")->task.filename, "a");
    EXPECT_EQ(table.find_task("1")->task.filename, "c");
    EXPECT_EQ(table.find_task("1"), table.at(2));
    EXPECT_EQ(table.remove("1")->task.filename, "c");
    EXPECT_EQ(table.find_task("1"), nullptr);
    EXPECT_EQ(table.remove("1"), nullptr);

    // Entries after a removal keep being found; an id added again is found anew.
    EXPECT_EQ(table.find_task("3")->task.filename, "d");
    EXPECT_EQ(table.remove("2")->task.filename, "b");
    table.append(entry("2", "e"));
    EXPECT_EQ(table.find_task("2")->task.filename, "e");
    EXPECT_EQ(table.task_count(), 2u);
}

}  // namespace
}  // namespace zemlo::download

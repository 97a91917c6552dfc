// Each image kind's row names the status the run shows while it is sent and the
// window's text for it: a kind added without its own text or status is caught.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "engine/image_kind.h"
#include "ui/string_table.h"

namespace {

TEST(ImageKindTexts, EachKindHasItsOwnStatusAndText) {
    std::set<int> statuses;
    std::set<std::string> texts;
    for (int i = 0; i < ImageKindCount; ++i) {
        const ImageKindRow& row = ImageKindOf(static_cast<ImageKind>(i));
        SCOPED_TRACE(row.name);
        EXPECT_EQ(KindShowing(row.status), &row);
        const std::string text = LoadString(row.statusString);
        EXPECT_FALSE(text.empty());
        statuses.insert(static_cast<int>(row.status));
        texts.insert(text);
    }
    EXPECT_EQ(statuses.size(), static_cast<std::size_t>(ImageKindCount));
    EXPECT_EQ(texts.size(), static_cast<std::size_t>(ImageKindCount));
    for (RunStatus other : {RunStatus::Identifying, RunStatus::Rebooting, RunStatus::UpdateComplete})
        EXPECT_EQ(KindShowing(other), nullptr);
}

}  // namespace

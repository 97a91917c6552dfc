// Each image kind's row names the window's text shown while it is sent: a kind
// added without its own text is caught.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "engine/image_kind.h"
#include "ui/string_table.h"

namespace {

TEST(ImageKindTexts, EachKindHasItsOwnText) {
    std::set<int> strings;
    std::set<std::string> texts;
    for (int i = 0; i < ImageKindCount; ++i) {
        const ImageKindRow& row = ImageKindOf(static_cast<ImageKind>(i));
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.kind, static_cast<ImageKind>(i));
        const std::string text = LoadString(row.statusString);
        EXPECT_FALSE(text.empty());
        strings.insert(row.statusString);
        texts.insert(text);
    }
    EXPECT_EQ(strings.size(), static_cast<std::size_t>(ImageKindCount));
    EXPECT_EQ(texts.size(), static_cast<std::size_t>(ImageKindCount));
}

}  // namespace

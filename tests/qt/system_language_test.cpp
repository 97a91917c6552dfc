// The system's default language identifier on Linux, from the locale.
#include <gtest/gtest.h>

#include "platform/system_language.h"
#include "qt/environment_guard.h"

namespace {

// Sets the three locale variables from each table row and compares the identifier derived from
// them with the row's own. An empty variable falls through to the next one just as an unset one
// does.
TEST(DefaultLanguageId, ComesFromTheMessagesLocale) {
    struct Row {
        const char* lcAll;
        const char* lcMessages;
        const char* lang;
        // The low ten bits are the primary language and the bits above them the sublanguage:
        // 0x0807 is language 0x07 with sublanguage 2, 0x0C0C is 0x0C with sublanguage 3.
        std::uint16_t id;
    } rows[] = {
        {nullptr, nullptr, "de_DE.UTF-8", 0x0407},
        {nullptr, nullptr, "de_CH.UTF-8", 0x0807},  // Swiss German: primary language still 0x07
        {nullptr, nullptr, "de_AT", 0x0C07},
        {nullptr, nullptr, "pt_PT.UTF-8", 0x0816},
        {nullptr, nullptr, "pt_BR.UTF-8", 0x0416},
        {nullptr, nullptr, "ja_JP.eucJP", 0x0411},
        {nullptr, nullptr, "fr_CA.UTF-8", 0x0C0C},
        {nullptr, nullptr, "fr_FR", 0x040C},
        {nullptr, nullptr, "da_DK.UTF-8", 0x0406},
        {nullptr, nullptr, "nl_BE.UTF-8@euro", 0x0813},
        {nullptr, nullptr, "es_ES.UTF-8", 0x0C0A},
        {nullptr, nullptr, "it_IT", 0x0410},
        {nullptr, nullptr, "en_GB.UTF-8", 0x0809},
        {nullptr, nullptr, "en_US.UTF-8", 0x0409},
        {nullptr, nullptr, "DE_de", 0x0407},        // case does not matter
        {nullptr, nullptr, "sv_SE.UTF-8", 0x0409},  // any other language: English
        {nullptr, nullptr, "C.UTF-8", 0x0409},
        {nullptr, nullptr, "POSIX", 0x0409},
        {nullptr, nullptr, "", 0x0409},
        {nullptr, nullptr, nullptr, 0x0409},
        {nullptr, nullptr, "deutsch_with_a_very_long_language_name", 0x0409},
        {"it_IT.UTF-8", "de_DE.UTF-8", "ja_JP.UTF-8", 0x0410},  // LC_ALL first
        {"", "de_DE.UTF-8", "ja_JP.UTF-8", 0x0407},              // then LC_MESSAGES
        {nullptr, "", "ja_JP.UTF-8", 0x0411},                    // then LANG
    };
    for (const auto& row : rows) {
        qttest::EnvironmentGuard env;
        // All three are set for each row, null included, so that the tester's own locale cannot
        // decide a result.
        env.Set("LC_ALL", row.lcAll);
        env.Set("LC_MESSAGES", row.lcMessages);
        env.Set("LANG", row.lang);
        // A mismatch is reported without ending the loop, and "-" stands for null so that it can
        // be told from an empty value.
        EXPECT_EQ(platform::DefaultLanguageId(), row.id)
            << (row.lcAll ? row.lcAll : "-") << " " << (row.lcMessages ? row.lcMessages : "-") << " "
            << (row.lang ? row.lang : "-");
    }
}

}  // namespace

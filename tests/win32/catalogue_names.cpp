// Prints the four image names that a run picks for a product (one per line:
// application, first settings candidate, graphics chip, subsystem), so the
// end-to-end run under Wine can lay out exactly the files the catalogue names.
//   catalogue_names.exe FAMILY BRAND LANGUAGE
#include <cstdio>
#include <cstdlib>

#include "catalogue/firmware_catalogue.h"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fputs("usage: catalogue_names FAMILY BRAND LANGUAGE\n", stderr);
        return 2;
    }
    const auto family = static_cast<std::uint8_t>(std::strtoul(argv[1], nullptr, 0));
    const auto brand = static_cast<std::uint8_t>(std::strtoul(argv[2], nullptr, 0));
    const auto language = static_cast<std::uint8_t>(std::strtoul(argv[3], nullptr, 0));
    std::printf("%s\n%s\n%s\n%s\n", FirmwareCatalogue::ApplicationImage(family, brand, language).c_str(),
                SettingsImageCandidates[0], FirmwareCatalogue::GraphicsChipImage(family, brand).c_str(),
                FirmwareCatalogue::SubsystemImage(family, brand).c_str());
    return 0;
}

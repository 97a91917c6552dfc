/*
 * Writes what an identification found as "key: value" lines, for --identify. IdentifyText takes
 * the finished run record and the image plan and appends line by line, stopping early when the
 * probe's status leaves nothing more to tell. Small helpers turn raw bytes into words, with 0xFF
 * read as "none" where a byte can be absent. Nothing here touches the appliance or keeps state.
 */
#include "app/identify_report.h"

#include <cstdio>
#include <string>

#include "engine/image_kind.h"
#include "engine/line_facts.h"
#include "platform/serial_ports.h"
#include "protocol/oem_table.h"
#include "ui/language_choice.h"

namespace {

void Line(std::string& text, const char* key, const std::string& value) {
    text += key;
    text += ": ";
    text += value;
    text += '\n';
}

std::string Number(unsigned value) { return std::to_string(value); }

// A value of 10 gives "0x0a"; 0xFF marks a value that was not reported.
std::string Byte(std::uint8_t value) {
    if (value == 0xFF) return "none";
    char text[8];
    std::snprintf(text, sizeof text, "0x%02x", value);
    return text;
}

// A counted list: its count, then the bytes its slot holds.
std::string SystemIdList(const std::uint8_t* slot, int bytes) {
    // The count is printed as received and does not limit the loop: the slot's bytes are all
    // shown, even those past the count. The slot must hold `bytes` + 1 bytes.
    std::string text = "count " + Number(slot[0]);
    for (int i = 1; i <= bytes; ++i) {
        char hex[4];
        std::snprintf(hex, sizeof hex, " %02x", slot[i]);
        text += hex;
    }
    return text;
}

// BrandName gives an empty string for an index past the table, and the number is then still shown,
// with a note in place of the name.
std::string BrandIndex(std::uint8_t oemId) {
    if (oemId == 0xFF) return "none";
    const char* name = BrandName(oemId);
    return Number(oemId) + (name[0] != '\0' ? std::string(" (") + name + ")" : " (not in the brand table)");
}

// An /O brand is mentioned only beside a known index; with 0xFF the answer is just "none".
std::string Brand(const IdentityRecord& identity, const char* oemName) {
    if (identity.oemId == 0xFF) return "none";
    std::string text = BrandIndex(identity.oemId);
    if (oemName != nullptr && oemName[0] != '\0') text += std::string(", /O") + oemName + " applied";
    return text;
}

std::string ImageLine(const PlannedImage& image) {
    // An empty name means that the plan has no file for this kind, which is different from a named
    // file that fails to load.
    if (image.name[0] == '\0') return "none named for this product";
    std::string text = image.name;
    if (!image.loadable) return text + ", not loadable: " + ImageProblemText(image.problem);
    return text + ", " + Number(image.size) + " bytes, sha256 " + image.sha256;
}

}  // namespace

// Only three 0xFF bytes together mean no version. Bytes 2, 0, 17 give "2.0.17", and 1, 255, 3
// still gives "1.255.3".
std::string ApplianceVersionText(const std::uint8_t* version) {
    if (version[0] == 0xFF && version[1] == 0xFF && version[2] == 0xFF) return "none";
    return Number(version[0]) + "." + Number(version[1]) + "." + Number(version[2]);
}

const char* BrandName(std::uint8_t oemId) { return oemId < OemCount ? OemTable[oemId] : ""; }

// The numbers are those of ProbeStatus, and the help text promises the same 0 to 3 as the exit
// status of --identify; keep the three in step.
const char* ProbeStatusText(int status) {
    switch (status) {
    case 0: return "identified";
    case 1: return "the COM port could not be opened";
    case 2: return "invalid product connected";
    case 3: return "no product connected";
    default: return "unknown";
    }
}

std::string IdentifyText(const RunRecord& record, const ImagePlan& plan, int comPort, const char* oemName) {
    const IdentityRecord& identity = record.identity;
    const int status = ProbeStatus(identity, record.portNotOpened);
    std::string text;
    char device[512];
    Line(text, "port", "COM" + Number(static_cast<unsigned>(comPort)));
    // `device` is read only when the lookup succeeded, as it is not initialized before.
    Line(text, "device", platform::ComPortDevice(comPort, device, sizeof device) ? device : "none");
    Line(text, "result", ProbeStatusText(status));
    const std::string adapter = platform::AdapterDescription(record.adapter);
    if (!adapter.empty()) Line(text, "adapter", adapter);
    if (record.adapter.systemConsole) Line(text, "adapter", "the system console");
    if (record.identificationLatency.replies != 0)
        Line(text, "reply latency", LatencyText(record.identificationLatency));
    // Without an open port or a product there is no identity to print, so the report ends with the
    // facts of the port.
    if (status == 1 || status == 3) return text;
    Line(text, "product ID", Byte(identity.productId));
    Line(text, "family", Byte(identity.family));
    Line(text, "application version", ApplianceVersionText(identity.appVersion));
    Line(text, "boot loader version", ApplianceVersionText(identity.bootVersion));
    Line(text, "brand", Brand(identity, oemName));
    // A brand that came after the product reply: an update chose its
    // application image by the one before.
    if (identity.productReplySeen && identity.productReplyOemId != identity.oemId)
        Line(text, "brand at the product reply",
             BrandIndex(identity.productReplyOemId) + "; an update chooses the application image by it");
    Line(text, "board revision", Byte(identity.boardRevision));
    Line(text, "users", Number(identity.users));
    Line(text, "systems", Number(identity.systems));
    // The three lists lie end to end, each a count byte and its slot: A at 0 with 8 bytes, B at 9
    // with 7, C at 17 with 9, which makes 27 bytes in all. A changed length moves the offsets
    // after it.
    Line(text, "system IDs A", SystemIdList(identity.systemIdLists, 8));
    Line(text, "system IDs B", SystemIdList(identity.systemIdLists + 9, 7));
    Line(text, "system IDs C", SystemIdList(identity.systemIdLists + 17, 9));
    if (identity.command22)
        Line(text, "older product",
             std::string("an update would send command 22 and use ") + identity.appImage);
    // An invalid product still gets its identity lines above, but no language, images or forecast.
    if (status != 0) return text;
    Line(text, "language", LanguageCodeOf(identity.languageIndex));
    for (int kind = 0; kind < ImageKindCount; ++kind) {
        const std::string key = std::string(ImageKindName(static_cast<ImageKind>(kind))) + " image";
        Line(text, key.c_str(), ImageLine(plan.images[kind]));
    }
    // The skip is tested first, so a matching version is told even before the image's name is
    // looked at. Index 0 is taken to be the application image.
    Line(text, "with /F",
         plan.manufacturingSkips
             ? "no update: the application image holds the running version " + ApplianceVersionText(identity.appVersion)
             : std::string(plan.images[0].name[0] == '\0' ? "no update: no application image for this product, brand and language"
                                                            : "the update would run"));
    return text;
}

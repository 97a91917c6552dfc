/*
 * Separates the long options from the rest of the command line and holds the help and version
 * texts. TakeLongOptions walks argv once: arguments that begin with "--" go through TakeOne into a
 * LongOptions, and the others are passed on in their order for the switch parser. Wrong input
 * prints nothing here; SetError stores a message and turns the action into UsageError for the
 * caller to act on. The options keep pointers into argv, so argv must outlive them. RecordLabels
 * later turns the checked labels into those of a run's report.
 */
#include "app/long_options.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/host_name.h"
#include "platform/serial_ports.h"

#include "catalogue/keyboard_languages.h"
#include "ui/language_choice.h"

namespace {

// `format` must hold exactly one %s, which receives the argument. An error replaces an action
// already chosen, and SetAction does not replace an error, so a bad option wins wherever it
// stands: both "--help --jobs=0" and "--jobs=0 --help" end as UsageError.
void SetError(LongOptions& options, const char* format, const char* argument) {
    if (options.action == LongOptions::Action::UsageError) return;  // the first error is the one told
    options.action = LongOptions::Action::UsageError;
    char what[80];
    // An absurdly long argument is cut in the message, never the buffer overrun.
    std::snprintf(what, sizeof what, "%s", argument);
    // Since the argument was cut to 79 characters first, a long one does not push the hint after
    // it out of the message.
    std::snprintf(options.Error, sizeof options.Error, format, what);
}

// The first action named is kept: "--version --help" shows the version.
void SetAction(LongOptions& options, LongOptions::Action action) {
    if (options.action == LongOptions::Action::Run) options.action = action;
}

// The option's value after '=', or nullptr when `argument` is not `name` with one.
const char* ValueOf(const char* argument, const char* name) {
    // For "--port=COM5" and "--port" the length is 6, argument[6] is '=' and the result points at
    // "COM5". "--ports=x" has 's' there and gives nullptr. Reading argument[length] is within
    // bounds because the comparison before it has matched that many characters. "--port=" gives an
    // empty string, not nullptr, so each caller decides whether an empty value will do.
    const std::size_t length = std::strlen(name);
    if (std::strncmp(argument, name, length) != 0 || argument[length] != '=') return nullptr;
    return argument + length + 1;
}

bool Is(const char* argument, const char* name) { return std::strcmp(argument, name) == 0; }

// True for the bare name and for the name with '=', but not for a longer word: "--portable" does
// not start "--port" in this sense and ends as an unknown option.
bool Starts(const char* argument, const char* name) {
    const std::size_t length = std::strlen(name);
    return std::strncmp(argument, name, length) == 0 && (argument[length] == '\0' || argument[length] == '=');
}

// A name for a record: printable, at most 64 bytes, no control characters.
bool LabelText(const char* text, std::size_t most) {
    // The length is counted in bytes, so a letter that takes two bytes in UTF-8 counts twice. The
    // caller sets the limit: 64 for a station or operator, 128 for a tag's value.
    const std::size_t length = std::strlen(text);
    if (length == 0 || length > most) return false;
    // Read as unsigned, bytes from 0x80 up pass, which lets UTF-8 names through; as signed
    // characters they would be negative and fall under the 0x20 test.
    for (const unsigned char* c = reinterpret_cast<const unsigned char*>(text); *c != 0; ++c)
        if (*c < 0x20 || *c == 0x7F) return false;
    return true;
}

// KEY of --tag=KEY=VALUE: letters, digits, '_', '-', '.', at most 32, a letter first.
bool TagKey(const char* tag) {
    // The first '=' ends the key, so the value may hold more of them: "note=a=b" has the key
    // "note" and the value "a=b". An '=' in first place means an empty key and is refused.
    const char* equals = std::strchr(tag, '=');
    if (equals == nullptr || equals == tag || equals - tag > 32) return false;
    // The casts to unsigned char are needed because isalpha and isalnum are undefined for negative
    // values other than EOF.
    if (!std::isalpha(static_cast<unsigned char>(tag[0]))) return false;
    for (const char* c = tag; c != equals; ++c)
        if (!std::isalnum(static_cast<unsigned char>(*c)) && *c != '_' && *c != '-' && *c != '.') return false;
    return true;
}

// The tests depend on their order. TagKey comes first because it proves that there is an '=', and
// the later strchr results are used without a null check. LabelText refuses empty text, so the
// second test lets an empty value through on its own: "--tag=batch=" is a valid tag.
void TakeTag(const char* argument, const char* tag, LongOptions& options) {
    if (!TagKey(tag))
        SetError(options, "comflash: %s: KEY=VALUE with KEY of letters, digits, _ - . (a letter first, at most 32); see comflash --help", argument);
    else if (!LabelText(std::strchr(tag, '=') + 1, 128) && std::strchr(tag, '=')[1] != '\0')
        SetError(options, "comflash: %s: the value holds a control character or is too long; see comflash --help", argument);
    else if (options.TagCount == LongOptions::MaxTags)
        SetError(options, "comflash: %s: more than 16 tags; see comflash --help", argument);
    else {
        const std::size_t key = static_cast<std::size_t>(std::strchr(tag, '=') - tag);
        // The comparison takes in the '=' after the key, so whole keys are compared: with "line=1"
        // stored, "line=2" is a duplicate, but "line2=1" differs at the fifth character. Case
        // counts, so "Line" and "line" are two keys.
        for (int i = 0; i < options.TagCount; ++i)
            if (std::strncmp(options.Tags[i], tag, key + 1) == 0) {
                SetError(options, "comflash: %s: that KEY is given twice; see comflash --help", argument);
                return;
            }
        // Stores the pointer to KEY=VALUE unsplit; RecordLabels splits it later.
        options.Tags[options.TagCount++] = tag;
    }
}

// `field` is a reference to the option's own pointer and is left alone when the value is refused.
// Of two valid values the later one stays.
void TakeLabel(const char* argument, const char* value, const char*& field, LongOptions& options) {
    if (!LabelText(value, 64))
        SetError(options, "comflash: %s: 1 to 64 characters, no control characters; see comflash --help", argument);
    else field = value;
}

// The order of the branches carries meaning. Exact names without a value come first, then names
// with '=' and a value, then both groups again in the wrong form, and last the unknown ones. A new
// option needs a branch in one of the first two groups and its name in the matching wrong-form
// test, or its misuse is reported as an unknown option.
void TakeOne(const char* argument, LongOptions& options) {
    if (Is(argument, "--help")) {
        SetAction(options, LongOptions::Action::Help);
    } else if (Is(argument, "--version")) {
        SetAction(options, LongOptions::Action::Version);
    } else if (Is(argument, "--list-ports")) {
        SetAction(options, LongOptions::Action::ListPorts);
    } else if (Is(argument, "--identify")) {
        SetAction(options, LongOptions::Action::Identify);
    } else if (Is(argument, "--require-all-images")) {
        options.RequireAllImages = true;
    } else if (Is(argument, "--watch")) {
        options.Watch = true;
    } else if (Is(argument, "--resume")) {
        options.Resume = true;
    } else if (Is(argument, "--verify")) {
        options.Verify = true;
    } else if (const char* station = ValueOf(argument, "--station")) {
        TakeLabel(argument, station, options.Station, options);
    } else if (const char* name = ValueOf(argument, "--operator")) {
        TakeLabel(argument, name, options.Operator, options);
    } else if (const char* tag = ValueOf(argument, "--tag")) {
        TakeTag(argument, tag, options);
    } else if (const char* device = ValueOf(argument, "--port")) {
        if (*device == '\0') SetError(options, "comflash: %s: no device named; see comflash --help", argument);
        else if (options.PortCount == LongOptions::MaxPorts)
            SetError(options, "comflash: %s: more than 64 ports; see comflash --help", argument);
        else {
            // PortDevice holds the last device given, while PortDevices keeps them all in the
            // order of the command line. The same device given twice is not noticed here.
            options.PortDevice = device;
            options.PortDevices[options.PortCount++] = device;
        }
    } else if (const char* list = ValueOf(argument, "--targets")) {
        if (*list == '\0') SetError(options, "comflash: %s: no file named; see comflash --help", argument);
        else options.TargetsPath = list;
    } else if (const char* jobs = ValueOf(argument, "--jobs")) {
        char* end = nullptr;
        const long n = std::strtol(jobs, &end, 10);
        // strtol would accept leading blanks and a sign, so the first character must be a digit;
        // that also refuses an empty value. `end` must have reached the terminator, which refuses
        // "8x". A number too large for long comes back as LONG_MAX and fails the upper limit. "16"
        // passes as 16, while "+8", "0" and "257" are errors.
        if (*jobs < '0' || *jobs > '9' || *end != '\0' || n < 1 || n > 256)
            SetError(options, "comflash: %s: not a count from 1 to 256; see comflash --help", argument);
        else options.Jobs = static_cast<int>(n);
    } else if (const char* path = ValueOf(argument, "--report")) {
        // Only an empty name is refused; the file is not opened here, and "-" is stored like any
        // other path.
        if (*path == '\0') SetError(options, "comflash: %s: no file named; see comflash --help", argument);
        else options.ReportPath = path;
    } else if (const char* code = ValueOf(argument, "--language")) {
        const FirmwareCatalogue::KeyboardLanguage* language = FirmwareCatalogue::FindKeyboardLanguage(code);
        if (language == nullptr) {
            char format[160];
            // The message is formatted in two passes. This one fills in the list of codes and
            // turns %%s into %s, which SetError then fills with the argument. The list becomes
            // part of a format string, so it must not contain a percent sign.
            std::snprintf(format, sizeof format, "comflash: %%s: unknown language (one of %s); see comflash --help",
                          FirmwareCatalogue::KeyboardLanguageCodeList());
            SetError(options, format, argument);
        } else {
            // The option stores the button that belongs to the language, not the catalogue's
            // index, so the two numberings may differ.
            options.LanguageButton = LanguageButtonOf(language->index);
        }
    } else if (Starts(argument, "--port") || Starts(argument, "--language") || Starts(argument, "--report") ||
               Starts(argument, "--station") || Starts(argument, "--operator") || Starts(argument, "--tag") ||
               Starts(argument, "--targets") || Starts(argument, "--jobs")) {
        // Only the bare name gets here, since ValueOf has already taken the form with '=', even
        // with an empty value.
        SetError(options,
                 "comflash: %s needs a value (--port=DEVICE, --language=CODE, --report=FILE, --station=NAME, "
                 "--operator=NAME, --tag=KEY=VALUE, --targets=FILE, --jobs=N); see comflash --help",
                 argument);
    } else if (Starts(argument, "--help") || Starts(argument, "--version") || Starts(argument, "--list-ports") ||
               Starts(argument, "--identify") || Starts(argument, "--require-all-images") ||
               Starts(argument, "--watch") || Starts(argument, "--verify") || Starts(argument, "--resume")) {
        // The bare names were matched at the top, so what arrives here has an '=', as in
        // "--watch=1".
        SetError(options, "comflash: %s takes no value; see comflash --help", argument);
    } else {
        SetError(options, "comflash: unknown option %s; see comflash --help", argument);
    }
}

}  // namespace

// Fills `rest` with what is not a long option, argv[0] first, and returns the count without the
// closing nullptr. `rest` needs room for argc + 1 pointers, and for one even when argc is 0. For
// comflash /F --port=COM5 /D it becomes comflash, /F, /D, nullptr, and the result is 3. An error
// does not stop the walk, so options after it are still stored; the caller must look at the action
// before it uses them.
int TakeLongOptions(int argc, const char* const* argv, LongOptions& options, const char** rest) {
    // Starts from the defaults, so nothing from an earlier call or set beforehand by the caller
    // remains.
    options = LongOptions{};
    int count = 0;
    if (argv == nullptr || argc < 1) {
        // Even without a program name the list is ended, so a caller can walk it to the nullptr.
        rest[0] = nullptr;
        return 0;
    }
    rest[count++] = argv[0];
    for (int i = 1; i < argc; ++i) {
        // A null entry is treated as an empty argument and kept in `rest`, so the tests below can
        // read its characters.
        const char* argument = argv[i] != nullptr ? argv[i] : "";
        // A lone "--" has nothing after the dashes; it is not an option here and goes on to
        // `rest`. The third character is read only when the first two are dashes, so a shorter
        // argument is not read past its end.
        if (argument[0] == '-' && argument[1] == '-' && argument[2] != '\0') TakeOne(argument, options);
        // The Windows way to ask for help; as a switch it would be one that does nothing.
        else if (Is(argument, "/?")) SetAction(options, LongOptions::Action::Help);
        else rest[count++] = argument;
    }
    // Closes the list the way argv itself is closed; this entry is not in the count.
    rest[count] = nullptr;
    return count;
}

// Call this only with options that TakeLongOptions has filled in, while argv still exists: the
// labels are read through the pointers stored there. A missing station falls back to the host
// name, and a missing operator leaves the label as RunLabels sets it.
RunLabels RecordLabels(const LongOptions& options) {
    RunLabels labels;
    labels.station = options.Station != nullptr ? options.Station : platform::HostName();
    if (options.Operator != nullptr) labels.operatorName = options.Operator;
    for (int i = 0; i < options.TagCount; ++i) {
        const char* tag = options.Tags[i];
        // Not null, because TakeTag stores only tags whose key is followed by an '='. The first
        // one splits the tag, as it did in the check, so "note=a=b" becomes "note" and "a=b".
        const char* equals = std::strchr(tag, '=');
        labels.tags.emplace_back(std::string(tag, equals), equals + 1);
    }
    return labels;
}

// The three literals are joined at compile time, so COMFLASH_VERSION must be defined as a quoted
// string.
const char* VersionText() { return "comflash " COMFLASH_VERSION "\n"; }

// Puts the common text together with pieces that the platform supplies: the places of a port
// server, the window's exit statuses and the environment variables. Limits and forms told here are
// enforced by the code above, such as 1 to 256 for --jobs, 16 tags and 32 characters for a tag's
// key, so a change there needs one here. The exit statuses are a contract with scripts and have to
// agree with the code that ends the program.
const char* UsageText() {
    // Built once, on the main thread, before any other thread runs.
    static const std::string text = std::string("Usage: comflash [switches] [long options]\n"
           "       comflash /F --port=DEVICE --port=DEVICE ... [/D]   (a station)\n"
           "       comflash /F --targets=FILE [--jobs=N] [--report=FILE --resume]\n"
           "       comflash --identify --targets=FILE [--report=FILE]   (a survey)\n"
           "       comflash /F --watch --port=DEVICE ... [--verify]   (a fixture)\n"
           "Updates the firmware of a console-switch appliance over an RS-232 line.\n"
           "\n"
           "Switches (after / or -; only the first letter counts, in either case):\n"
           "  /F              manufacturing mode: the update runs by itself, writes Pass or\n"
           "                  Fail to MfgLog.txt and ends the program with its status\n"
           "  /D              debug trace of every request, reply and choice in KovDbg.txt\n"
           "  /O<brand>       the brand named replaces the one the appliance reports;\n"
           "                  give it after the other switches\n"
           "  A plain argument cancels every switch before it.\n"
           "\n"
           "Long options:\n"
           "  --port=DEVICE   the device of the selected COM port (Linux: /dev/ttyUSB0,\n"
           "                  /dev/serial/by-id/...; Windows: COM5, \\\\.\\COM12); the window\n"
           "                  preselects that port. Given more than once with /F: a\n"
           "                  station, one update per device at the same time without a\n"
           "                  window; each unit writes MfgLog-<name>.txt (and with /D\n"
           "                  KovDbg-<name>.txt), <name> from its device (ttyUSB0, COM5)\n"
           "                  A port server: --port=rfc2217://HOST:PORT (Telnet, RFC 2217:\n"
           "                  comflash sets 115200 8N1, no flow control, DTR and RTS) or\n"
           "                  --port=socket://HOST:PORT (raw TCP: the line stays as the\n"
           "                  server has it set); HOST a name, an IPv4 or an [IPv6]\n"
           ) + platform::PortServerPlacesHelp() + std::string(
           "  --language=CODE the keyboard language instead of the locale's:\n"
           "                  en da de es fr it ja nl pt, or its English name (french)\n"
           "  --list-ports    lists COM1 to COM4 with their devices and every serial device\n"
           "  --identify      identifies the appliance on the selected port (COM 1, or\n"
           "                  --port) without changing it: no command 22, download or\n"
           "                  reboot; prints its facts and the images an update would\n"
           "                  send, one \"key: value\" a line; exit 0 identified, 1 port\n"
           "                  not opened, 2 invalid product, 3 no product; no window,\n"
           "                  no MfgLog.txt; with /D the trace as in a run\n"
           "  --targets=FILE  a station of every port in FILE, one a line: a device or\n"
           "                  rfc2217://HOST:PORT or socket://HOST:PORT, optionally a label\n"
           "                  after it (the unit's name instead of the device's); # comments\n"
           "                  and blank lines skipped; beside --port's, after them. A bad\n"
           "                  line or a target named twice (the same device, or the same\n"
           "                  host and port): 64, with the file and line\n"
           "  --jobs=N        at most N units at once (1 to 256, default 16); the rest wait\n"
           "                  their turn; the board then shows the running units and the\n"
           "                  counts of waiting, passed, failed and skipped\n"
           "  --resume        with /F and --report=FILE: a target whose last record in FILE\n"
           "                  passed with the image files here now (by SHA-256) is skipped\n"
           "                  and counted; one that failed or was stopped runs again\n"
           "  --identify with --targets or several --port's: a survey, N at a time, with\n"
           "                  nothing but identification requests; a table per family and\n"
           "                  application version: appliances, and how many an update with\n"
           "                  the image files here would change; exit 0 every target\n"
           "                  identified, 13 otherwise; no /D\n"
           "  --report=FILE   appends one JSON line per run to FILE (- for standard\n"
           "                  output), flushed to disk: times, port, identification, per\n"
           "                  image file, size, SHA-256, blocks, resends, outcome; result,\n"
           "                  exit status, MfgLog.txt text, all_images_sent. Not\n"
           "                  written: exit 12\n"
           "  --require-all-images\n"
           "                  with /F: a run that would pass ends with 11 unless every\n"
           "                  image the catalogue names for the product was sent whole\n"
           "                  (by default an image that cannot be loaded is skipped)\n"
           "  --verify        with /F: after the update's reboot the appliance is identified\n"
           "                  again (at most 60 s); a version other than the application\n"
           "                  image's (bytes 12-14), or none: exit 14. A station's units\n"
           "                  are verified at once, each on its own; a stop signal ends\n"
           "                  the wait: exit 10, not verified\n"
           "  --watch         with /F: a fixture; each --port (one or more) is a slot that\n"
           "                  waits quietly for a unit, updates it, verifies it (with\n"
           "                  --verify), says \"remove unit\" and waits until it is gone,\n"
           "                  over and over, until a stop signal; a slot follows its\n"
           "                  name (a by-path or by-id link) to whatever device it leads\n"
           "                  to. --report also gets a start and an end line per unit\n"
           "                  (slot, sequence). Exit 0, or 13 if a unit failed\n"
           "  --station=NAME  in every --report line (default the host name)\n"
           "  --operator=NAME in every --report line\n"
           "  --tag=KEY=VALUE a label in every --report line's tags; up to 16\n"
           "  --help, /?      this text\n"
           "  --version       the version\n"
           "\n"
           "Exit status with /F (it tells a script the outcome):\n"
           "  0   pass: update complete, or no update required\n"
           "  1   the COM port could not be opened, at identification or at a transfer\n"
           "      (a port server: refused, unreachable, name not found, no answer)\n"
           "      (MfgLog.txt says Fail 3 or Fail 1, as the run leaves it)\n"
           "  2   invalid product connected\n"
           "  3   no product connected: the port opened and nothing answered\n"
           "  4   no update performed\n"
           "  8   no application image for this product, brand and language\n"
           "  9   the run was cancelled: repeated time-outs, or the line took no more bytes\n"
           "  10  the operator left the run before it ended (or a stop signal)\n"
           "  11  --require-all-images: not every image named for the product was sent\n"
           "      whole (MfgLog.txt keeps the run's line)\n"
           "  12  MfgLog.txt could not be kept (old log not removed, line not written),\n"
           "      or the --report line could not be written (with or without /F)\n"
           "  13  station: at least one unit did not pass (each unit's status is in the\n"
           "      summary); survey: a target was not identified\n"
           "  14  --verify: after its reboot the appliance reported another version, or\n"
           "      did not answer (MfgLog.txt keeps the run's line)\n"
           "  64  unknown long option or bad value (a port server's URL that does not\n"
           "      read); --port twice without /F, or the same device twice; nothing was run\n"
           ) + platform::WindowExitHelp() +
           "\n"
           "Environment:\n" + platform::PortEnvironmentHelp() +
           "  COMFLASH_DEBUG        the debug output goes to standard error\n"
           "  COMFLASH_BYTE_TRACE   every byte written and read on the port is appended to\n"
           "                        this file\n" + platform::ToolkitEnvironmentHelp() +
           "\n"
           "In /F, standard error shows each image's transfer, its progress and the result.\n"
           "Image files are read from, and MfgLog.txt and KovDbg.txt written to, the\n"
           "current directory.\n";
    // The string is static, so the pointer stays valid after the return and the caller does not
    // free it.
    return text.c_str();
}

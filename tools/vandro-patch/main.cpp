// vandro-patch: creates, shows and edits patch image files by field name. An edit is
// checked with the same validation `vandro --patch` applies, and the file is stored
// only when the whole edit is sound.
#include <sys/stat.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "config/config_block.h"
#include "config/field_table.h"
#include "config/image_edits.h"
#include "image_file.h"
#include "image_listing.h"
#include "version.h"

namespace {

using Args = std::vector<std::string>;
using vandro::ConfigBlock;

// Exit statuses: done, refused because of a file or its contents, and a wrongly formed command
// line.
constexpr int kOk = 0, kRefused = 1, kUsage = 2;

// Printed after a usage fault and also as the head of --help, which is why kHelpText begins with
// an empty line.
constexpr const char* kUsageText =
    "usage: vandro-patch new [--force] FILE\n"
    "       vandro-patch show FILE [FIELD]\n"
    "       vandro-patch check FILE\n"
    "       vandro-patch set FILE FIELD VALUE [FIELD VALUE]...\n"
    "       vandro-patch phone FILE KEY NAME NUMBER\n"
    "       vandro-patch fkey FILE DIGIT TEXT\n"
    "       vandro-patch dial-macro FILE 1|2 TEXT\n"
    "       vandro-patch --help | -h | --version\n";

constexpr const char* kHelpText =
    "\n"
    "Creates, shows and edits a patch image for vandro --patch FILE (4048 bytes:\n"
    "byte k of the file is image offset 0x100 + k).\n"
    "\n"
    "  new         write the shipped image (--force or -f replaces an existing file)\n"
    "  show        list every field with offset and value, or one field or table\n"
    "              (DialMacros, PhoneLibrary, FunctionKeyTable)\n"
    "  check       say whether vandro would accept the image\n"
    "  set         change fields: flags on|off, numbers (decimal or 0xNN), keys\n"
    "              CTL-x or ^x, texts with escapes \\r \\n \\t \\e \\\\ \\\" \\xNN\n"
    "  phone       phone library entry KEY (A-Z, 0-9): NAME left, NUMBER right\n"
    "  fkey        function key DIGIT (0-9) sends TEXT\n"
    "  dial-macro  dial template 1 ('<') or 2 ('>')\n"
    "\n"
    "An edit that the image cannot hold is refused with a message naming the field,\n"
    "and the file is left as it was. See vandro-patch(1).\n";

// Goes to stderr, so a listing redirected from stdout never mixes with messages. The return value
// is the exit status, which lets callers report and leave in one statement.
int usage(const std::string& fault) {
    std::fprintf(stderr, "vandro-patch: %s\n%s", fault.c_str(), kUsageText);
    return kUsage;
}

int refuse(const std::string& message) {
    std::fprintf(stderr, "vandro-patch: %s\n", message.c_str());
    return kRefused;
}

// Holds nothing when the image is accepted, otherwise the reason. The show, check and edit
// commands share it, so they agree on what a sound image is.
std::optional<std::string> imageFault(const ConfigBlock& block) {
    return vandro::validateImage(block.bytes().data(), block.bytes().size());
}

int newImage(const Args& args) {
    bool force = false;
    std::vector<std::string> files;
    // The option may stand before or after FILE. Any other word counts as a file name, so a
    // misspelt option beside a FILE makes two names and ends in the usage message.
    for (const std::string& a : args) {
        if (a == "--force" || a == "-f")
            force = true;
        else
            files.push_back(a);
    }
    if (files.size() != 1) return usage("new wants one FILE");
    const std::string& path = files[0];
    // Looked at, not opened: opening a FIFO would wait for a writer.
    struct stat existing {};
    // Anything found under the name stops the command, directories included. If stat fails, for
    // whatever reason, the decision passes to storeImage, which reports errors such as a directory
    // that may not be searched. With --force, storeImage still refuses a target that is not a
    // regular file.
    if (!force && ::stat(path.c_str(), &existing) == 0) return refuse(path + ": exists; new --force replaces it");
    // A default-constructed block supplies the contents, so no existing image is read, even with
    // --force.
    if (auto stored = vandro::patch::storeImage(path, ConfigBlock()); !stored)
        return refuse(stored.error() + "; nothing written");
    return kOk;
}

int showImage(const Args& args) {
    if (args.empty() || args.size() > 2) return usage("show wants FILE and at most one FIELD");
    const vandro::Result<ConfigBlock> read = vandro::patch::readImage(args[0]);
    if (!read) return refuse(read.error());
    const ConfigBlock& block = *read;
    if (args.size() == 2) {
        const auto part = vandro::patch::listPart(block, args[1]);
        // An unknown name ends here with nothing on stdout, before the image is validated.
        if (!part) return refuse("no field or table named '" + args[1] + "'");
        std::fputs(part->c_str(), stdout);
    } else {
        std::fputs(vandro::patch::listImage(block).c_str(), stdout);
    }
    // Validation comes after the printing, so a damaged image can still be inspected. The status
    // then is 1 although the listing was written, and this holds for a single field too, even if
    // the fault lies elsewhere in the image.
    if (auto fault = imageFault(block)) return refuse(args[0] + ": " + *fault + " (vandro refuses this image)");
    return kOk;
}

int checkImage(const Args& args) {
    if (args.size() != 1) return usage("check wants one FILE");
    const vandro::Result<ConfigBlock> read = vandro::patch::readImage(args[0]);
    if (!read) return refuse(read.error());
    // Prints nothing but the reason; unlike show, this gives a verdict without a listing.
    if (auto fault = imageFault(*read)) return refuse(args[0] + ": " + *fault);
    std::printf("%s: a sound image\n", args[0].c_str());
    return kOk;
}

// Reads FILE, applies `edit` to it, and stores it when the edit and the whole image
// are sound; otherwise the file is not touched.
int editImage(const std::string& path, const std::function<std::optional<std::string>(ConfigBlock&)>& edit) {
    vandro::Result<ConfigBlock> read = vandro::patch::readImage(path);
    if (!read) return refuse(read.error());
    // Refers into the result above, so the edit works on the copy in memory and the file stays as
    // it was until storeImage runs.
    ConfigBlock& block = *read;
    // An edit may fail after changing part of the block. That does no harm, because the block is
    // dropped here without being stored.
    if (auto fault = edit(block)) return refuse(path + ": " + *fault + "; nothing written");
    // Values that are acceptable one by one can still clash, so the whole image is validated after
    // the edit. This also means that an image with an older fault can be edited only if the same
    // command cures it.
    if (auto fault = imageFault(block)) return refuse(path + ": " + *fault + "; nothing written");
    // The message can promise an unchanged file because storeImage gives the target's name to the
    // new data as its last step that can fail.
    if (auto stored = vandro::patch::storeImage(path, block); !stored)
        return refuse(stored.error() + "; the file is unchanged");
    return kOk;
}

int setFields(const Args& args) {
    // FILE plus whole pairs is always an odd count: 3 for one pair, 5 for two. An even count means
    // a FIELD without its VALUE.
    if (args.size() < 3 || args.size() % 2 == 0) return usage("set wants FILE and one or more FIELD VALUE pairs");
    // The return type is spelled out because the branches return a string, an optional and
    // nullopt, from which no common type can be deduced.
    return editImage(args[0], [&](ConfigBlock& block) -> std::optional<std::string> {
        // Pairs are applied from left to right on the same block, and the first fault ends the
        // loop. As nothing is stored before the last pair, a command with several pairs takes
        // effect as a whole or not at all.
        for (size_t i = 1; i < args.size(); i += 2) {
            const vandro::FieldInfo* field = vandro::findField(args[i]);
            if (!field) return "no field named '" + args[i] + "' (vandro-patch show FILE lists them)";
            if (auto fault = vandro::setField(block, *field, args[i + 1])) return fault;
        }
        return std::nullopt;
    });
}

int setPhone(const Args& args) {
    if (args.size() != 4) return usage("phone wants FILE KEY NAME NUMBER");
    // KEY, NAME and NUMBER are passed on as typed; a fault returned by setLibraryEntry reaches the
    // user through editImage. Capturing by reference is fine because the edit runs before
    // editImage returns.
    return editImage(args[0],
                     [&](ConfigBlock& block) { return vandro::setLibraryEntry(block, args[1], args[2], args[3]); });
}

int setFunctionKey(const Args& args) {
    if (args.size() != 3) return usage("fkey wants FILE DIGIT TEXT");
    return editImage(args[0], [&](ConfigBlock& block) { return vandro::setFunctionKey(block, args[1], args[2]); });
}

int setDialMacro(const Args& args) {
    if (args.size() != 3) return usage("dial-macro wants FILE 1|2 TEXT");
    return editImage(args[0], [&](ConfigBlock& block) { return vandro::setDialMacro(block, args[1], args[2]); });
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return usage("a command is needed");
    const std::string command = argv[1];
    // Holds what follows the command, so args[0] is FILE for most commands. It is empty when the
    // command stands alone, and the check on argc above keeps the range valid.
    const Args args(argv + 2, argv + argc);
    // Help that was asked for goes to stdout with status 0, whereas the same usage text after a
    // mistake goes to stderr with status 2.
    if (command == "--help" || command == "-h") {
        std::fputs(kUsageText, stdout);
        std::fputs(kHelpText, stdout);
        return kOk;
    }
    if (command == "--version") {
        std::printf("vandro-patch %s\n", vandro::kVersion);
        return kOk;
    }
    if (command == "new") return newImage(args);
    if (command == "show") return showImage(args);
    if (command == "check") return checkImage(args);
    if (command == "set") return setFields(args);
    if (command == "phone") return setPhone(args);
    if (command == "fkey") return setFunctionKey(args);
    if (command == "dial-macro") return setDialMacro(args);
    // Commands are matched exactly, so abbreviations, other letter cases and unknown options end
    // here too.
    return usage("unknown command '" + command + "'");
}

/*
 * Turns the bytes a program writes in command state into command lines, then runs a line against
 * the modem settings. CommandLineEditor moves through its phases a byte at a time and tells its
 * caller when a line is complete or the last one is to be repeated. interpretCommandLine() hands
 * the text to a CommandReader that lives for that one call. The reader changes the settings
 * directly, while hanging up, dialling and going online come back as requests in the
 * CommandOutcome. The editor has to be cleared between lines, since take() leaves the finished
 * text in place.
 */
#include "softmodem/soft_modem_commands.h"

#include <cctype>
#include <optional>

namespace vandro::softmodem {

namespace {

constexpr uint8_t BS = 0x08;
constexpr uint8_t SP = 0x20;
constexpr uint8_t DEL = 0x7F;
constexpr unsigned kMaxValue = 255;

bool isLetter(uint8_t byte, char upper) { return std::toupper(byte) == upper; }

}  // namespace

void CommandLineEditor::clear() {
    phase_ = Phase::waitA;
    line_.clear();
    overflowed_ = false;
}

CommandLineEditor::Event CommandLineEditor::take(uint8_t byte, const ModemSettings& settings, std::string& echo) {
    // Tested before the echo and the phases, so the rub-out byte itself is not echoed; rubOut()
    // echoes the erasing sequence instead.
    if (byte == settings.backspace()) {
        rubOut(settings, echo);
        return Event::none;
    }
    if (settings.echo) echo.push_back(static_cast<char>(byte));
    switch (phase_) {
        case Phase::waitA:
            if (isLetter(byte, 'A')) phase_ = Phase::waitT;
            return Event::none;
        case Phase::waitT:
            if (isLetter(byte, 'T')) {
                phase_ = Phase::body;
                return Event::none;
            }
            // Fires on the slash without waiting for a CR, and line_ is left as it was.
            if (byte == '/') {
                phase_ = Phase::waitA;
                return Event::repeat;
            }
            // A second A may be the real start: in "AAT" the first A is given up and the second
            // still pairs with the T.
            phase_ = isLetter(byte, 'A') ? Phase::waitT : Phase::waitA;
            return Event::none;
        case Phase::body: return takeInBody(byte, settings, echo);
    }
    return Event::none;
}

CommandLineEditor::Event CommandLineEditor::takeInBody(uint8_t byte, const ModemSettings& settings, std::string&) {
    // Comes before the control-character test, which would otherwise swallow a CR (13 is below
    // SP), and the line would not end.
    if (byte == settings.cr()) {
        phase_ = Phase::waitA;
        return Event::execute;
    }
    if (byte < SP || byte == DEL) return Event::none;
    // Excess bytes are dropped but remembered in the flag, which stays set until clear().
    if (line_.size() >= kMaxCommandLine)
        overflowed_ = true;
    else
        line_.push_back(static_cast<char>(byte));
    return Event::none;
}

void CommandLineEditor::rubOut(const ModemSettings& settings, std::string& echo) {
    // Steps back one position. With just "AT" typed, one rub-out returns to waitT and a second to
    // waitA; a third finds nothing to take back and echoes nothing, so text before the line is not
    // erased on the screen.
    bool rubbed = true;
    if (phase_ == Phase::body && !line_.empty())
        line_.pop_back();
    else if (phase_ == Phase::body)
        phase_ = Phase::waitT;
    else if (phase_ == Phase::waitT)
        phase_ = Phase::waitA;
    else
        rubbed = false;
    if (rubbed && settings.echo) echo += {static_cast<char>(BS), static_cast<char>(SP), static_cast<char>(BS)};
}

namespace {

// Walks a line with its spaces taken out and its letters upper-cased.
class CommandReader {
public:
    CommandReader(std::string_view line, ModemSettings& settings, bool connected)
        : settings_(settings), connected_(connected) {
        // The dial string comes from this text too: "dt 555 12" reaches dial() as "DT55512".
        for (char c : line)
            if (c != ' ') text_.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
    }

    CommandOutcome run() {
        // Any ending but ok stops the line: in "E0X9V1" the echo goes off, X9 is out of range, and
        // V1 is not reached.
        while (pos_ < text_.size() && outcome_.ending == CommandOutcome::Ending::ok) {
            if (!step()) outcome_.ending = CommandOutcome::Ending::error;
        }
        return outcome_;
    }

private:
    // Has no bounds check of its own, so callers make sure that pos_ is inside the text first.
    char next() { return text_[pos_++]; }
    bool atDigit() const { return pos_ < text_.size() && std::isdigit(static_cast<unsigned char>(text_[pos_])); }

    // The decimal number that follows (0 when none), or nothing above 255.
    std::optional<unsigned> number() {
        unsigned value = 0;
        while (atDigit()) {
            value = value * 10 + static_cast<unsigned>(next() - '0');
            // Tested at each digit, so a long run of digits cannot overflow: "300" goes 3, 30, 300
            // and gives up there.
            if (value > kMaxValue) return std::nullopt;
        }
        return value;
    }

    std::optional<uint8_t> numberUpTo(unsigned limit) {
        auto value = number();
        if (!value || *value > limit) return std::nullopt;
        return static_cast<uint8_t>(*value);
    }

    // The field keeps its old value when the number is out of range.
    bool set(uint8_t& field, unsigned limit) {
        auto value = numberUpTo(limit);
        if (value) field = *value;
        return value.has_value();
    }

    // A missing number counts as 0, so a bare "E" turns the echo off.
    bool setFlag(bool& field) {
        auto value = numberUpTo(1);
        if (value) field = *value != 0;
        return value.has_value();
    }

    bool step() {
        uint8_t ignored = 0;
        switch (next()) {
            case 'E': return setFlag(settings_.echo);
            case 'Q': return setFlag(settings_.quiet);
            case 'V': return setFlag(settings_.verbose);
            case 'M': return set(settings_.speaker, 3);
            case 'L': return set(settings_.volume, 3);
            case 'X': return set(settings_.resultSet, 4);
            // The number is still read and checked, so "B2" is an error although "B1" changes
            // nothing.
            case 'B': return set(ignored, 1);
            case 'P':
            case 'T': return true;
            case 'H': return hangUp();
            case 'Z': return reset();
            case 'O': return online();
            case 'D': return dial();
            case 'S': return registerCommand();
            case '&': return ampersandCommand();
            default: return false;
        }
    }

    bool hangUp() {
        if (!numberUpTo(1)) return false;
        // The ending stays ok, so the commands after H on the same line still run.
        outcome_.hangUp = true;
        return true;
    }

    bool reset() {
        if (!numberUpTo(1)) return false;
        settings_.reset();
        outcome_.hangUp = true;
        outcome_.ending = CommandOutcome::Ending::reset;
        return true;
    }

    bool online() {
        if (!numberUpTo(1) || !connected_) return false;
        outcome_.ending = CommandOutcome::Ending::online;
        return true;
    }

    bool dial() {
        if (connected_) return false;
        // Keeps a leading T or P: "DT555" gives "T555".
        outcome_.dialString = text_.substr(pos_);
        pos_ = text_.size();
        outcome_.ending = CommandOutcome::Ending::dial;
        return true;
    }

    // Sn selects register n; then "=v" sets it (v absent: 0) and "?" reports it.
    bool registerCommand() {
        if (atDigit()) {
            auto n = number();
            if (!n || *n >= kRegisterCount) return false;
            // Stored in the settings, so a later "S?" or "S=30" works on the register chosen here.
            // The bound test above keeps the index inside the register array.
            settings_.selected = static_cast<uint8_t>(*n);
        }
        if (pos_ < text_.size() && text_[pos_] == '=') {
            ++pos_;
            return set(settings_.s[settings_.selected], kMaxValue);
        }
        if (pos_ < text_.size() && text_[pos_] == '?') {
            ++pos_;
            outcome_.information += informationText(settings_, threeDigits(settings_.s[settings_.selected]));
        }
        return true;
    }

    bool ampersandCommand() {
        // A lone '&' at the end of the line has no letter for next() to read.
        if (pos_ >= text_.size()) return false;
        switch (next()) {
            case 'D': return set(settings_.dtrMode, 3);
            case 'C': return set(settings_.carrierMode, 1);
            case 'F':
                if (!numberUpTo(0)) return false;
                settings_.reset();
                return true;
            default: return false;
        }
    }

    static std::string threeDigits(unsigned value) {
        // Relies on a value of at most three digits, which a byte register gives; with more, the
        // subtraction would wrap round. 7 becomes "007".
        std::string digits = std::to_string(value);
        return std::string(3 - digits.size(), '0') + digits;
    }

    std::string text_;
    size_t pos_ = 0;
    ModemSettings& settings_;
    bool connected_;
    CommandOutcome outcome_;
};

}  // namespace

CommandOutcome interpretCommandLine(std::string_view line, ModemSettings& settings, bool connected) {
    return CommandReader(line, settings, connected).run();
}

}  // namespace vandro::softmodem

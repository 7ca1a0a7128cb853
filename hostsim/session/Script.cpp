// Script.cpp: reading and checking session scripts (see Script.h).
#include "session/Script.h"

#include "process/EscapedText.h"
#include "session/NearestNames.h"

#include "logColumns.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <map>

namespace hostsim {

namespace {

// Far beyond any session anyone plays, and small enough that a tick index at
// the highest rate stays exact in a double.
constexpr double maxTime = 1'000'000.0;

// Newline is not blank because parseScript has already split the text at each '\n'; '\r' is, so a
// line from a CRLF file loses its trailing carriage return like any other blank.
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// A word from the script, as a message shows it. Escaped: a NUL byte would
// otherwise end the message there, and a control byte mislead the terminal.
std::string quoted(std::string_view text) { return "\"" + escapeControlCharacters(text) + "\""; }

// The words of one line, with access to the untouched rest for the commands
// whose last argument is free text.
class Words {
public:
    // Only a view is held: the line's text must outlive the Words, as parseScript's slice of the
    // script does for the one iteration it is used in.
    explicit Words(std::string_view line) : line_(line) {}

    // Returns an empty view once the line is used up, and every caller takes an empty word to mean
    // the argument is missing.
    std::string_view next() {
        skipBlanks();
        std::size_t start = position_;
        while (position_ < line_.size() && !isBlank(line_[position_])) ++position_;
        return line_.substr(start, position_ - start);
    }
    // The rest of the line, without the blanks around it.
    std::string_view rest() {
        // Consumes everything left, so a later next() is empty and atEnd() is true; for "set name
        // a b  " the value is "a b", inner blanks kept.
        skipBlanks();
        std::string_view text = line_.substr(position_);
        while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
        position_ = line_.size();
        return text;
    }
    bool atEnd() {
        // Skips blanks as a side effect, which is harmless because next() and rest() would skip
        // them anyway.
        skipBlanks();
        return position_ == line_.size();
    }

private:
    void skipBlanks() {
        while (position_ < line_.size() && isBlank(line_[position_])) ++position_;
    }
    std::string_view line_;
    std::size_t position_ = 0;
};

// Plain decimals only ("2", "0.25", ".5", "3."): no signs, exponents or words,
// so that a time or a rate reads the same to a person as to the host.
std::optional<double> parseDecimal(std::string_view text) {
    // The scan rejects signs, exponents, letters and a second point before from_chars sees the
    // text; "." alone has no digit and fails at the check below.
    bool digits = false;
    bool point = false;
    for (char c : text) {
        if (isDigit(c))
            digits = true;
        else if (c == '.' && !point)
            point = true;
        else
            return std::nullopt;
    }
    if (!digits) return std::nullopt;
    double value = 0.0;
    auto result = std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed);
    // The end-pointer check insists the whole word was a number; a value beyond double's range
    // comes back as result_out_of_range and is refused too.
    if (result.ec != std::errc() || result.ptr != text.data() + text.size()) return std::nullopt;
    return value;
}

// A controller float: a decimal with an optional sign and exponent, or nan/inf
// with an optional minus sign.
std::optional<float> parseFloat(std::string_view text) {
    std::string_view magnitude = text;
    // Only a minus is allowed, and only once: "+1" and "--1" fail the first-character check below,
    // as do "infinity" and "NAN", which match neither exact spelling.
    bool negative = !magnitude.empty() && magnitude.front() == '-';
    if (negative) magnitude.remove_prefix(1);
    if (magnitude == "nan")
        return negative ? -std::numeric_limits<float>::quiet_NaN() : std::numeric_limits<float>::quiet_NaN();
    if (magnitude == "inf")
        return negative ? -std::numeric_limits<float>::infinity() : std::numeric_limits<float>::infinity();
    if (magnitude.empty() || !(isDigit(magnitude.front()) || magnitude.front() == '.')) return std::nullopt;
    float value = 0.0f;
    // Parsed from the original text, not the magnitude, because from_chars takes a leading minus
    // itself; general accepts both "0.5" and "5e-1", and "-.5" gives -0.5.
    auto result = std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
    if (result.ec != std::errc() || result.ptr != text.data() + text.size()) return std::nullopt;
    return value;
}

std::optional<std::uint32_t> parseFlagWord(std::string_view text) {
    int base = 10;
    // The prefix is stripped only when something follows it, so "0x" alone is read in base 10 and
    // fails at the 'x'; "0x10" gives 16.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text.remove_prefix(2);
        base = 16;
    }
    // A sign is refused even after a hex prefix, as in "0x-1"; a value over 32 bits fails in
    // from_chars as out of range.
    if (text.empty() || text.front() == '-' || text.front() == '+') return std::nullopt;
    std::uint32_t value = 0;
    auto result = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (result.ec != std::errc() || result.ptr != text.data() + text.size()) return std::nullopt;
    return value;
}

// The field an `input` name sets: an axis or a flag by the names in
// inputLog.h's tables, or the whole flag word.
std::optional<InputAssignment::Field> fieldNamed(std::string_view name) {
    using Field = InputAssignment::Field;
    for (std::size_t i = 0; i < inputAxes.size(); ++i) {
        // The enum lists the axes in inputAxes' order starting at throttle and the flags in
        // inputFlags' order starting at handbrake, so table index i maps to the i-th field after
        // that start: flag index 1 becomes jump.
        if (inputAxes[i].name == name) return static_cast<Field>(static_cast<std::size_t>(Field::throttle) + i);
    }
    for (std::size_t i = 0; i < inputFlags.size(); ++i) {
        if (inputFlags[i].name == name) return static_cast<Field>(static_cast<std::size_t>(Field::handbrake) + i);
    }
    if (name == "flags") return Field::flags;
    return std::nullopt;
}

InputAssignment parseAssignment(int line, std::string_view word) {
    // Splits at the first '=', so in "throttle=1=2" the value is "1=2" and is refused as a bad
    // number; "=1" yields an empty name, reported as unknown.
    std::size_t equals = word.find('=');
    if (equals == std::string_view::npos) {
        throw ScriptError(line, "expected NAME=VALUE after input, not " + quoted(word));
    }
    std::string_view name = word.substr(0, equals);
    std::string_view value = word.substr(equals + 1);
    const auto known = fieldNamed(name);
    if (!known) throw ScriptError(line, "unknown input name " + quoted(name));

    InputAssignment assignment{*known};
    using Field = InputAssignment::Field;
    switch (*known) {
    case Field::handbrake:
    case Field::jump:
    case Field::boost:
        // Only the exact words "0" and "1" pass; "01" or "true" are errors.
        if (value != "0" && value != "1") {
            throw ScriptError(line, std::string(name) + " must be 0 or 1, not " + quoted(value));
        }
        assignment.bits = value == "1" ? 1 : 0;
        break;
    case Field::flags:
        if (auto bits = parseFlagWord(value))
            assignment.bits = *bits;
        else
            throw ScriptError(line, "bad number " + quoted(value) + " for flags (a 32-bit word, decimal or 0x hex)");
        break;
    // Every remaining field is an axis, read as a float that may be nan or inf.
    default:
        if (auto number = parseFloat(value))
            assignment.number = *number;
        else
            throw ScriptError(line, "bad number " + quoted(value) + " for " + std::string(name));
        break;
    }
    return assignment;
}

// Parses `at`'s command; `loaded` follows the script's load and unload.
ScriptCommand parseCommand(int line, double time, Words& words, const ScriptRules& rules, bool& loaded) {
    using Kind = ScriptCommand::Kind;
    // Starts as end; each branch below sets its own kind, and an unknown verb throws before this
    // placeholder could be returned.
    ScriptCommand command{Kind::end, line, time, {}, {}, false, {}, {}, {}, {}};
    std::string_view verb = words.next();
    // Catches stray words after commands with a fixed number of arguments, naming the first extra
    // word in the error.
    auto noMoreWords = [&] {
        if (!words.atEnd())
            throw ScriptError(line, "unexpected " + quoted(words.next()) + " after " + std::string(verb));
    };
    auto oneKey = [&](Kind kind) {
        command.kind = kind;
        std::string_view key = words.next();
        if (key.empty()) throw ScriptError(line, std::string(verb) + " needs a key name");
        if (!rules.isKnownKey(key))
            throw ScriptError(line, "unknown key " + quoted(key) + didYouMean(nearestNames(key, rules.keyNames)));
        command.key = key;
        noMoreWords();
    };

    if (verb.empty()) throw ScriptError(line, "at needs a command after the time");
    if (verb == "press")
        oneKey(Kind::press);
    else if (verb == "release")
        oneKey(Kind::release);
    else if (verb == "tap")
        oneKey(Kind::tap);
    else if (verb == "input") {
        command.kind = Kind::input;
        while (!words.atEnd()) command.inputs.push_back(parseAssignment(line, words.next()));
        if (command.inputs.empty()) throw ScriptError(line, "input needs at least one NAME=VALUE");
    } else if (verb == "replay") {
        command.kind = Kind::replay;
        std::string_view state = words.next();
        if (state != "on" && state != "off") throw ScriptError(line, "replay takes on or off, not " + quoted(state));
        command.replayOn = state == "on";
        noMoreWords();
    } else if (verb == "set") {
        command.kind = Kind::set;
        command.name = words.next();
        if (command.name.empty()) throw ScriptError(line, "set needs a setting name");
        // The value may be empty ("at 1 set name") and keeps inner blanks.
        command.text = words.rest();
    } else if (verb == "type") {
        // This parse-time check follows load and unload in file order; the runtime host can still
        // fail to load again, which it reports separately.
        if (!loaded) throw ScriptError(line, "type needs the module loaded: it was unloaded before");
        command.kind = Kind::type;
        command.text = words.rest();
    } else if (verb == "unload") {
        if (!loaded) throw ScriptError(line, "unload: the module is not loaded at this point");
        command.kind = Kind::unload;
        loaded = false;
        noMoreWords();
    } else if (verb == "load") {
        if (loaded) throw ScriptError(line, "load: the module is already loaded at this point");
        command.kind = Kind::load;
        loaded = true;
        noMoreWords();
    } else if (verb == "play") {
        command.kind = Kind::play;
        // Taken as the rest of the line so a file name may contain blanks; surrounding blanks are
        // trimmed.
        command.file = words.rest();
        if (command.file.empty()) throw ScriptError(line, "play needs a recording's file");
    } else if (verb == "end") {
        command.kind = Kind::end;
        noMoreWords();
    } else {
        throw ScriptError(line, "unknown command " + quoted(verb));
    }
    return command;
}

// The rows of a file `play` names; a file the viewer would reject is an
// error of the line, in the viewer's words: "FILE:LINE: message".
std::shared_ptr<const std::vector<InputLogRow>> readRecording(int line, const std::string& file,
                                                              const ScriptRules& rules) {
    if (!rules.readRecording) throw ScriptError(line, "play: recordings cannot be read here");
    // Faults are turned into an error on the play line, escaped so control bytes in the reader's
    // text cannot reach the terminal raw.
    InputLogReading reading = rules.readRecording(file);
    if (reading.fault) throw ScriptError(line, escapeControlCharacters(inputLogFaultText(file, *reading.fault)));
    // Shared and const so every play command naming the same file can point at one copy of the
    // rows.
    return std::make_shared<const std::vector<InputLogRow>>(std::move(reading.rows));
}

} // namespace

std::optional<double> parseRate(std::string_view text) {
    auto rate = parseDecimal(text);
    // Both bounds are inclusive: "1" and "10000" pass, "0.5" and "10000.5" do not.
    if (!rate || *rate < minRate || *rate > maxRate) return std::nullopt;
    return rate;
}

std::string scriptMessage(const std::string& scriptName, int line, const std::string& message) {
    return scriptName + ":" + std::to_string(line) + ": " + message;
}

Script parseScript(std::string_view text, const ScriptRules& rules) {
    Script script;
    // Starts true because the session loads the module before the first command runs.
    bool loaded = true;
    int rateLine = 0;
    int endLine = 0;
    int lastTimeLine = 0;
    double lastTime = 0.0;
    std::string_view lastTimeText;
    // Keyed by the name exactly as written, so "a.log" and "./a.log" are read as two recordings.
    std::map<std::string, std::shared_ptr<const std::vector<InputLogRow>>> recordings; // by name, read once

    // Editors on Windows may start the file with a byte order mark.
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    int line = 0;
    while (!text.empty()) {
        ++line;
        std::size_t newline = text.find('\n');
        std::string_view content = text.substr(0, newline);
        // The last line may lack a newline; then the whole remainder is taken and the loop ends.
        text.remove_prefix(newline == std::string_view::npos ? text.size() : newline + 1);
        // A '#' anywhere starts a comment, so neither a set value, typed text nor a file name can
        // contain one.
        content = content.substr(0, content.find('#'));

        Words words(content);
        std::string_view directive = words.next();
        // A blank or comment-only line has already been counted, keeping error line numbers
        // matched to the file.
        if (directive.empty()) continue;
        if (directive == "rate") {
            // Checked against commands rather than lines, so comments and blanks may precede rate
            // freely.
            if (!script.commands.empty()) throw ScriptError(line, "rate must come before the first at line");
            if (rateLine != 0) throw ScriptError(line, "rate was already set on line " + std::to_string(rateLine));
            std::string_view value = words.next();
            auto rate = parseRate(value);
            if (!rate) {
                throw ScriptError(line, "bad number " + quoted(value) + " for rate (ticks per second, 1 to 10000)");
            }
            if (!words.atEnd()) throw ScriptError(line, "unexpected " + quoted(words.next()) + " after rate");
            script.rate = rate;
            rateLine = line;
        } else if (directive == "at") {
            if (endLine != 0) throw ScriptError(line, "the session already ends on line " + std::to_string(endLine));
            std::string_view timeText = words.next();
            if (timeText.empty()) throw ScriptError(line, "at needs a time in seconds");
            auto time = parseDecimal(timeText);
            if (!time) throw ScriptError(line, "bad number " + quoted(timeText) + " for the time (seconds, e.g. 1.25)");
            // Exactly 1000000 is allowed; only larger times are refused.
            if (*time > maxTime)
                throw ScriptError(line, "time " + std::string(timeText) + " is too far: at most 1000000 seconds");
            // Equal times are allowed, so several commands can share one moment; the first at line
            // has nothing to compare with.
            if (lastTimeLine != 0 && *time < lastTime) {
                throw ScriptError(line, "time goes back: " + std::string(timeText) + " comes after " +
                                            std::string(lastTimeText) + " on line " + std::to_string(lastTimeLine));
            }
            lastTime = *time;
            lastTimeText = timeText;
            lastTimeLine = line;
            script.commands.push_back(parseCommand(line, *time, words, rules, loaded));
            if (script.commands.back().kind == ScriptCommand::Kind::play) {
                ScriptCommand& play = script.commands.back();
                // operator[] inserts an empty entry for a new name; if the read throws, the whole
                // parse fails, so that empty entry is never used.
                auto& recording = recordings[play.file];
                if (!recording) recording = readRecording(line, play.file, rules);
                play.recording = recording;
            }
            // Once end is seen, any later at line is rejected above, keeping end last.
            if (script.commands.back().kind == ScriptCommand::Kind::end) endLine = line;
        } else {
            throw ScriptError(line, "unknown directive " + quoted(directive) +
                                        ": a line is \"rate HZ\" or \"at SECONDS COMMAND\"");
        }
    }
    return script;
}

} // namespace hostsim

/*
 * Reads a command line as option words, each followed by its value when it needs one, and then the
 * remaining words as file arguments. index_ is the next word to read and is shared by every reader
 * call. Callers alternate nextOptionName and nextOptionValue until done(), then take
 * fileArguments.
 */
#include "util/command_line_reader.h"

#include "util/number_text.h"

#include <cctype>
#include <cmath>

namespace util {

namespace {
bool isSpace(char c)
{
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}
bool isDigit(char c)
{
    return std::isdigit(static_cast<unsigned char>(c)) != 0;
}
} // namespace

// A null argv counts as no words. Option reading is over at once when there is no second word or
// the second word does not start with a dash.
CommandLineReader::CommandLineReader(int argc, const char *const *argv)
    : argc_(argv ? argc : 0), argv_(argv), index_(1), done_(argc_ < 2 || argv_[1][0] != '-')
{
}

bool CommandLineReader::done()
{
    return index_ >= argc_ || done_;
}

std::string CommandLineReader::nextOptionName()
{
    return onlyUtilExceptions([&] {
        if (index_ >= argc_)
            throw UException("No more arguments left!");
        const std::string word = argv_[index_];
        const UException notOption("Token '" + word + "' not an argument specifier!");
        // A lone "-" or "--", a word without a leading dash, and a single-dash word with white
        // space as its third character are all refused.
        if (word.size() < 2 || word[0] != '-')
            throw notOption;
        std::string name;
        if (word[1] == '-') {
            if (word.size() == 2)
                throw notOption;
            name = word.substr(2);
        } else {
            if (word.size() > 2 && isSpace(word[2]))
                throw notOption;
            name = word.substr(1);
        }
        // index_ advances only once a name is accepted, so a refused word is still there for the
        // next call.
        ++index_;
        return name;
    });
}

std::string CommandLineReader::nextOptionValue(const Option *option)
{
    return onlyUtilExceptions([&] {
        const bool needsValue = option->needsValue();
        std::string value = "toggle"; // a flag consumes no word
        if (needsValue) {
            if (index_ >= argc_)
                throw UException("No more argument values left!");
            value = argv_[index_];
            // Negative numbers are values, -inf among them (which names no
            // option, as -nan would); other words with a dash are not.
            double number = 0;
            // "-5" and "-.5" pass on their second character, and "-inf" passes by reading as an
            // infinity; "-x" is refused.
            if (value.size() >= 1 && value[0] == '-' &&
                !(value.size() >= 2 && (value[1] == '.' || isDigit(value[1]))) &&
                !(readNumber(value, &number) == NumberRead::ok && std::isinf(number)))
                throw UException("Token '" + value + "' does not seem like a valid value!");
            ++index_;
        }
        // Once the following word has no dash, options end and the rest are file arguments.
        if (index_ >= argc_ || argv_[index_][0] != '-')
            done_ = true;
        return value;
    });
}

std::list<std::string> CommandLineReader::fileArguments()
{
    std::list<std::string> words;
    // This moves index_ to argc_, so a second call returns an empty list.
    for (; index_ < argc_; ++index_)
        words.emplace_back(argv_[index_]);
    return words;
}

std::vector<std::string> CommandLineReader::fileArgumentsVector()
{
    const std::list<std::string> words = fileArguments();
    return {words.begin(), words.end()};
}

std::string CommandLineReader::progName() const
{
    if (argc_ < 1)
        return std::string();
    const std::string word = argv_[0];
    // "/usr/bin/torvex" gives "torvex"; a name without a slash is returned whole.
    const std::size_t slash = word.rfind('/');
    return slash == std::string::npos ? word : word.substr(slash + 1);
}

} // namespace util

/*
 * Keeps every added option in three maps (by long name, by one-character name and by registration
 * number), all filled by addOption. parseOptions pulls name and value pairs from the reader, looks
 * names of at most one character up by character and longer ones by name, and passes the value to
 * the option's setValue. Usage listing and registration-order config files walk byNumber_, while
 * the table, toString and name-order config files walk byName_. Only byNumber_ keeps every option
 * ever added, so deleteOptions frees from it.
 */
#include "util/option_parser.h"

#include "util/file_replacement.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>
#include <vector>

namespace util {

OptionParser::OptionParser(OptionReader *reader) : reader_(reader), count_(0) {}

void OptionParser::addOption(Option *option)
{
    // A later option of the same name overwrites this entry, but the earlier one stays in
    // byNumber_, so printUsage still lists it and deleteOptions still frees it.
    byName_[option->getName()] = option;
    if (option->getCmdLineChar() != 0)
        byChar_[std::string(1, option->getCmdLineChar())] = option;
    // Numbers start at 1 and only grow until deleteOptions resets count_, so walking byNumber_
    // gives registration order.
    byNumber_[++count_] = option;
}

Option *OptionParser::getOption(const std::string &name) const
{
    const auto found = byName_.find(name);
    return found == byName_.end() ? nullptr : found->second;
}

void OptionParser::deleteOptions()
{
    // Every option added is under its number, also those replaced by name.
    std::set<Option *> options;
    // A set is used so that a pointer added twice, under two numbers, is deleted only once.
    for (const auto &entry : byNumber_)
        options.insert(entry.second);
    byName_.clear();
    byChar_.clear();
    byNumber_.clear();
    count_ = 0;
    for (Option *option : options)
        delete option;
}

void OptionParser::parseOptions()
{
    onlyUtilExceptions([&] {
        while (reader_ && !reader_->done()) {
            const std::string name = reader_->nextOptionName();
            Option *option = nullptr;
            // An empty name also goes here and is always unknown, because addOption never stores
            // an empty key in byChar_.
            if (name.size() <= 1) {
                const auto found = byChar_.find(name);
                if (found == byChar_.end())
                    throw UException(
                        reader_->located("Unknown short option '" + name + "' encountered!"));
                option = found->second;
            } else {
                const auto found = byName_.find(name);
                if (found == byName_.end())
                    throw UException(
                        reader_->located("Unknown long option '" + name + "' encountered!"));
                option = found->second;
            }
            // The reader's own errors say where they are already.
            const std::string value = reader_->nextOptionValue(option);
            // A refused value is rethrown with the reader's location in front of the option's own
            // message; the loop then ends, and earlier settings stay.
            try {
                option->setValue(value);
            } catch (const UException &e) {
                throw UException(reader_->located(e.what()));
            }
        }
    });
}

void OptionParser::printUsage(std::ostream &out) const
{
    for (const auto &entry : byNumber_) {
        const Option &option = *entry.second;
        std::string head = "    ";
        if (option.getCmdLineChar() != 0)
            head += std::string("-") + option.getCmdLineChar() + ", ";
        head += "--" + option.getName() + " <" + option.getTypeName() + ">";
        // The head is padded to 39 columns so that the defaults line up; a longer head is not cut.
        // For example, "    -v, --verbose <FLAG>" is 24 characters and gets 15 blanks.
        if (head.size() < 39)
            head.append(39 - head.size(), ' ');
        out << head << "  [" << option.getDefault() << "]" << std::endl;

        const std::string &usage = option.getUsage();
        const std::string indent(8, ' ');
        std::size_t column = 8;
        out << indent;
        std::size_t pos = 0;
        while (true) {
            // Words are split at blanks, tabs and newlines, so line breaks inside the usage text
            // are not kept.
            pos = usage.find_first_not_of(" \t\n", pos);
            if (pos == std::string::npos)
                break;
            const std::size_t end = usage.find_first_of(" \t\n", pos);
            const std::string word =
                usage.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
            pos = end;
            // column counts the 8-column indent plus each word and its following blank. At column
            // 60, a 12-letter word would reach 72, which is over 71, so it starts a new line and
            // column becomes 21.
            if (column + word.size() <= 71) {
                column += word.size() + 1;
            } else {
                out << std::endl << indent;
                column = 8 + word.size() + 1;
            }
            out << word << ' ';
            if (end == std::string::npos)
                break;
        }
        out << std::endl << std::endl;
    }
}

std::string OptionParser::toString(bool withUsage) const
{
    return onlyUtilExceptions([&] {
        std::string text;
        // Names are in std::string order, so upper-case names come before lower-case ones. An
        // option replaced by name is not shown.
        for (const auto &entry : byName_) {
            if (!text.empty())
                text += "; ";
            text += entry.first + "=" + entry.second->toString();
            if (withUsage)
                text += " # " + entry.second->getUsage();
        }
        return text;
    });
}

void OptionParser::writeConfig(const std::string &fileName, bool withUsage,
                               bool registrationOrder) const
{
    onlyUtilExceptions([&] {
        std::vector<const Option *> options;
        // In registration order, an option replaced by name is written as well, so a name can
        // appear twice.
        if (registrationOrder)
            for (const auto &entry : byNumber_)
                options.push_back(entry.second);
        else
            for (const auto &entry : byName_)
                options.push_back(entry.second);

        // All lines first, so that a value that cannot be written leaves no half file.
        std::string text;
        for (const Option *option : options) {
            text += option->getName() + "\t= " + option->toConfigString();
            if (withUsage) {
                std::string usage = option->getUsage();
                for (char &c : usage)
                    if (c == '\n' || c == '\r')
                        c = ' '; // a comment must stay on its line
                text += "\t# " + usage;
            }
            text += '\n';
        }
        // Written beside the file it replaces and renamed over it once
        // whole: a file cut short (a full disk) would read back as other
        // settings, and a failure leaves the earlier file as it was. A
        // write-protected file is refused. A device or a pipe is written
        // where it stands.
        const FileTarget target = writeTarget(fileName);
        std::string temp;
        // When replacing, the text goes to a new file whose name createBeside stores in temp.
        // Otherwise the named path is opened and truncated where it stands.
        const int fd = target.replace ? createBeside(target.path, temp)
                                      : ::open(fileName.c_str(),
                                               O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (fd < 0)
            throw UException("Cannot open file " + fileName + " for writing (" +
                             std::strerror(errno) + ")");
        int error = writeWhole(fd, text.data(), text.size());
        // close can report a failure that the write did not. Its errno is used only when no
        // earlier error was seen, so the first error is the one reported.
        if (::close(fd) != 0 && error == 0)
            error = errno;
        // The rename happens only after a complete write and a successful close.
        if (error == 0 && target.replace)
            error = replaceWith(temp, target.path);
        if (error != 0) {
            if (target.replace)
                discardBeside(temp);
            throw UException("Cannot write file " + fileName + " completely (" +
                             std::strerror(error) + ")" +
                             (target.replace ? "; it is left as it was" : ""));
        }
    });
}

std::ostream &operator<<(std::ostream &out, const OptionParser &parser)
{
    // Each row gets its line end here, because the option's own operator<< writes none.
    for (const auto &entry : parser.byName_)
        out << *entry.second << std::endl;
    return out;
}

} // namespace util

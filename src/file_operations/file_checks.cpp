/*
 * Supplies the rules behind the file commands: dialog filters, path and extension reading, chart
 * and table checks, and the writing of temporary files. Chart and table data pass two stages, a
 * cheap count on the raw JSON and later a comparison of the counts within the record that was
 * read. For a temporary file, write_temp_file checks the name parts, reads the clock and opens the
 * private folder, then hands its descriptor to write_temp_file_in, which finds a free name and
 * creates the file. No state is kept between calls, and failures come back as message texts.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <random>

#include "file_operations/dialogs.hpp"
#include "platform/fd.hpp"
#include "platform/paths.hpp"
#include "platform/private_folder.hpp"
#include "records/records.hpp"
#include "records/text.hpp"
#include "records/utf8.hpp"

namespace velto::file_operations {
namespace fs = std::filesystem;

namespace {

// ---- dialog settings -----------------------------------------------------------------------

struct SaveChoice {
    // Compared exactly, so keys are lower case and have no dot.
    std::string_view key;
    // A function rather than a ready list, because vectors and strings on the heap could not be
    // part of the constexpr table below.
    std::vector<fw::DialogFilter> (*filters)();
};

std::vector<fw::DialogFilter> all_files() {
    return {{"All Files", {"*"}}};
}
std::vector<fw::DialogFilter> pdf_files() {
    return {{"PDF Files", {"pdf"}}};
}
std::vector<fw::DialogFilter> excel_files() {
    return {{"Excel Files", {"xlsx", "xls"}}, {"CSV Files", {"csv"}}};
}
std::vector<fw::DialogFilter> stl_files() {
    return {{"STL Files", {"stl"}}};
}
std::vector<fw::DialogFilter> step_files() {
    return {{"STEP Files", {"step", "stp"}}};
}

// The size must match the entries: a spare one would have an empty key and a null function, which
// save_filters would then call for an empty extension.
constexpr std::array<SaveChoice, 6> save_choices{{
    {"pdf", pdf_files},
    {"xlsx", excel_files},
    {"xls", excel_files},
    {"stl", stl_files},
    {"step", step_files},
    {"stp", step_files},
}};

// A string may carry a NUL inside, while system calls stop reading at the first one.
bool has_nul(std::string_view text) {
    return text.find('\0') != std::string_view::npos;
}

// ---- helpers -------------------------------------------------------------------------------

bool is_separator(char c) {
    return c == '\\' || c == '/';
}

// Drops a drive ("C:") or a UNC / device prefix ("\\server\share", "\\?\C:").
std::string_view without_prefix(std::string_view path) {
    // Drops two parts after the leading separators: "\\server\share\a.txt" leaves "\a.txt".
    // Without this, a bare "\\server\data.old" would seem to be a file with the extension "old".
    if (path.size() >= 2 && is_separator(path[0]) && is_separator(path[1])) {
        path.remove_prefix(2);
        for (int part = 0; part < 2 && !path.empty(); ++part) {
            std::size_t end = 0;
            while (end < path.size() && !is_separator(path[end]))
                ++end;
            path.remove_prefix(end);
            // Just the separator between the two parts goes; the one after the second may stay,
            // since file_extension skips leading separators.
            if (part == 0 && !path.empty())
                path.remove_prefix(1);
        }
        return path;
    }
    // "C:a.txt" leaves "a.txt". With the drive left on, the dot in "C:.txt" would no longer be a
    // leading one, and "txt" would be taken for an extension.
    if (path.size() >= 2 && path[1] == ':' &&
        ((path[0] >= 'a' && path[0] <= 'z') || (path[0] >= 'A' && path[0] <= 'Z'))) {
        path.remove_prefix(2);
    }
    return path;
}

// The length is given because a view made from the literal alone would end at the NUL and leave
// that character out.
constexpr std::string_view refused_characters{"\\/:\0", 4};

// Keeps the finished name a single component of the folder. An empty part passes, and so does
// "..", which is harmless here because "_" and the millis always stand between prefix and
// extension.
Result<void> check_name_part(std::string_view part, std::string_view what) {
    if (part.find_first_of(refused_characters) != std::string_view::npos) {
        return fail("Invalid " + std::string(what) +
                    ": it must not contain '\\', '/', ':' or a NUL character");
    }
    return {};
}

// After the clock's own name, the tries take a random part: anyone may make names in the
// folder, but nobody can make the random ones ahead. Each of these is taken by chance only
// (1 in 2^64); the bound only keeps a folder that calls every name taken from holding the task.
constexpr int max_random_names = 100;

// "<prefix>_<millis>.<extension>", with "_" and 16 random hexadecimal digits after the millis
// when `random` is.
std::string temp_file_name(std::string_view prefix, std::uint64_t millis,
                           std::string_view extension, bool random) {
    // "harnu", 1700000000000 and "json" give "harnu_1700000000000.json".
    std::string name = std::string(prefix) + "_" + std::to_string(millis);
    if (random) {
        std::random_device device;
        // Room for "_", 16 digits and the closing NUL. Each of the two device values is padded to
        // 8 digits, which keeps the length constant.
        char part[18];
        std::snprintf(part, sizeof part, "_%08x%08x", device(), device());
        name += part;
    }
    return name + "." + std::string(extension);
}

// Checks the defaults as well, and the extension first, so its message wins when both parts are
// bad. The default texts are repeated in write_temp_file_in and have to stay the same in both
// places.
Result<void> check_request(const TempFileRequest& request) {
    if (auto checked = check_name_part(request.extension.value_or("json"), "extension"); !checked) {
        return checked;
    }
    return check_name_part(request.prefix.value_or("harnu"), "prefix");
}

}  // namespace

std::vector<fw::DialogFilter> open_filters() {
    return {
        {"CAD Files", {"sldprt", "sldasm", "slddrw", "step", "stp", "iges", "igs"}},
        {"SolidWorks Files", {"sldprt", "sldasm", "slddrw"}},
        {"STEP Files", {"step", "stp"}},
        {"IGES Files", {"iges", "igs"}},
        {"All Files", {"*"}},
    };
}

// An absent or unknown kind gives all files; so does "PDF", as the case has to match.
std::vector<fw::DialogFilter> save_filters(std::optional<std::string_view> file_extension) {
    if (file_extension) {
        for (const auto& choice : save_choices) {
            if (choice.key == *file_extension)
                return choice.filters();
        }
    }
    return all_files();
}

fw::MessageKind message_kind(std::string_view dialog_type) {
    if (dialog_type == "error")
        return fw::MessageKind::error;
    if (dialog_type == "warning")
        return fw::MessageKind::warning;
    return fw::MessageKind::info;
}

// Walks the components from left to right and keeps the last real one, so trailing separators and
// "." do not hide the name: "C:\Parts\Gear.SLDPRT" gives "sldprt", and "a.txt/." gives "txt".
std::optional<std::string> file_extension(std::string_view path) {
    std::string_view rest = without_prefix(path);
    std::string_view name;
    while (!rest.empty()) {
        std::size_t start = 0;
        while (start < rest.size() && is_separator(rest[start]))
            ++start;
        std::size_t end = start;
        while (end < rest.size() && !is_separator(rest[end]))
            ++end;
        auto component = rest.substr(start, end - start);
        if (!component.empty() && component != ".")
            name = component;
        // `end` is at least 1 here, as `rest` starts with either a separator or a name, so each
        // round shortens the path and the loop ends.
        rest.remove_prefix(end);
    }
    // ".." needs its own test: its last dot is at position 1, so the check for a leading dot below
    // would let it through with an empty extension.
    if (name.empty() || name == "..")
        return std::nullopt;
    auto dot = name.rfind('.');
    // ".profile" has no extension, "a.tar.gz" has "gz", and "name." has an empty one, which is not
    // the same as none.
    if (dot == std::string_view::npos || dot == 0)
        return std::nullopt;
    return records::unicode_lower(name.substr(dot + 1));
}

Result<bool> validate_file_path(std::string_view path) {
    // Past a NUL the path would be cut short, and stat would answer for another file.
    if (path.empty() || has_nul(path))
        return false;
    struct stat info {};
    if (::stat(std::string(path).c_str(), &info) != 0)
        return false;
    // Folders, devices, sockets and pipes end here, as do links that lead to them.
    if (!S_ISREG(info.st_mode))
        return fail("Path is not a file");
    return true;
}

Result<void> check_chart(const records::ChartData& chart) {
    if (chart.labels.empty())
        return fail("Chart must have at least one label");
    if (chart.datasets.empty())
        return fail("Chart must have at least one dataset");
    // Each dataset needs one value per label; the first that differs is reported. Three labels and
    // a dataset of two values give "has 2 values but expected 3".
    for (const auto& dataset : chart.datasets) {
        if (dataset.data.size() != chart.labels.size()) {
            return fail("Dataset '" + records::quoted_input(dataset.label) + "' has " +
                        std::to_string(dataset.data.size()) + " values but expected " +
                        std::to_string(chart.labels.size()));
        }
    }
    return {};
}

Result<void> check_table(const records::TableData& table) {
    if (table.headers.empty())
        return fail("Table must have at least one header");
    if (table.rows.empty())
        return fail("Table must have at least one row");
    // Rows are numbered from 0 in the message: a short first row is reported as "Row 0".
    for (std::size_t i = 0; i < table.rows.size(); ++i) {
        if (table.rows[i].size() != table.headers.size()) {
            return fail("Row " + std::to_string(i) + " has " +
                        std::to_string(table.rows[i].size()) + " columns but expected " +
                        std::to_string(table.headers.size()));
        }
    }
    return {};
}

namespace {

// The sizes of the arrays `data[key]` holds, and of the arrays at `inner` in each of its
// elements, summed; stops counting once past `limit`.
std::size_t count_values(const json& data, std::string_view key, std::string_view elements,
                         std::string_view inner, std::size_t limit) {
    // Data of the wrong shape counts as nothing here, so that the record reader gets to report it.
    if (!data.is_object())
        return 0;
    std::size_t count = 0;
    const auto add = [&](const json& object, std::string_view member) {
        auto it = object.find(member);
        if (it != object.end() && it->is_array())
            count += it->size();
    };
    add(data, key);
    auto list = data.find(elements);
    if (list == data.end() || !list->is_array())
        return count;
    // The limit is tested between elements, so the sum may pass it by the size of one element; the
    // callers only ask whether it was exceeded. Array sizes are looked up, not counted, which
    // keeps this cheap for large data.
    for (const json& element : *list) {
        if (count > limit)
            break;
        // An empty `inner` means the elements are themselves the arrays, as table rows are;
        // otherwise each is an object holding one, as datasets are. Three headers and two rows of
        // three cells give 3 + 3 + 3 = 9.
        if (inner.empty() && element.is_array())
            count += element.size();
        else if (!inner.empty() && element.is_object())
            add(element, inner);
    }
    return count;
}

}  // namespace

// Exactly max_chart_values still passes; one more is refused.
Result<void> check_chart_size(const json& data) {
    if (count_values(data, "labels", "datasets", "data", max_chart_values) > max_chart_values)
        return fail("Chart must have at most " + std::to_string(max_chart_values) + " values");
    return {};
}

Result<void> check_table_size(const json& data) {
    if (count_values(data, "headers", "rows", "", max_table_cells) > max_table_cells)
        return fail("Table must have at most " + std::to_string(max_table_cells) + " cells");
    return {};
}

// Repeats the name check because it can be called on its own. The folder descriptor is only
// borrowed and stays open for the caller.
Result<fs::path> write_temp_file_in(int folder, const fs::path& folder_path,
                                    const TempFileRequest& request, std::uint64_t millis) {
    VELTO_TRY(check_request(request));
    std::string extension = request.extension.value_or("json");
    std::string prefix = request.prefix.value_or("harnu");

    // The file is always a new one of ours, never an existing file or a link someone planted
    // under the expected name, and made inside the folder the descriptor holds, never by path.
    for (int attempt = 0; attempt <= max_random_names; ++attempt) {
        // Attempt 0 uses the plain name and the next 100 a random part, so there are at most 101
        // tries.
        const std::string name = temp_file_name(prefix, millis, extension, attempt > 0);
        // O_EXCL makes creation fail with EEXIST if the name exists in any form, a dangling link
        // included, so nothing already there is opened or cut short.
        platform::Fd fd(::openat(folder, name.c_str(),
                                 O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!fd) {
            // Only a taken name is worth another try; other errors, such as a full disk or missing
            // rights, do not depend on the name.
            if (errno == EEXIST)
                continue;
            return fail("Failed to write temp file: " + platform::os_error_text(errno));
        }
        // The mode given to openat is reduced by the process's umask; fchmod sets exactly 0600
        // whatever the umask is. Content is written only if that worked.
        int error =
            ::fchmod(fd.get(), 0600) == 0 ? platform::write_all(fd.get(), request.content) : errno;
        // Closing can report a write error that was held back until then, so its result counts
        // too, but it does not replace an earlier error.
        if (const int closed = fd.close(); closed != 0 && error == 0)
            error = closed;
        if (error != 0) {
            ::unlinkat(folder, name.c_str(), 0);  // ours alone: created exclusively above
            return fail("Failed to write temp file: " + platform::os_error_text(error));
        }
        // The joined path is only for the caller's use; the file itself was made through the
        // descriptor.
        return folder_path / name;
    }
    // Reached only when every try found its name taken.
    return fail("Failed to write temp file: " + platform::os_error_text(EEXIST));
}

Result<fs::path> write_temp_file(const TempFileRequest& request) {
    // Checked before the clock and the folder are touched, so a bad name is reported ahead of any
    // trouble with those.
    VELTO_TRY(check_request(request));
    auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    if (since_epoch.count() < 0) {
        return fail("Time error: the system clock reads earlier than 1970-01-01 00:00:00 UTC");
    }
    // The test above keeps this from being negative; converted to unsigned below, a negative count
    // would turn into a huge number.
    auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
    auto folder = platform::private_temp_folder();
    if (!folder)
        return fail("Failed to write temp file: " + folder.error().message);
    // Others may rename entries of the shared temporary folder, ours among them: the file is made
    // inside the folder pinned at launch, through its descriptor, wherever its name leads now.
    auto dir = (*folder)->open();
    if (!dir)
        return fail("Failed to write temp file: " + dir.error().message);
    // `dir` has to stay alive during this call, which works on the descriptor it lends.
    return write_temp_file_in(dir->get(), (*folder)->path(), request,
                              static_cast<std::uint64_t>(millis));
}

}  // namespace velto::file_operations

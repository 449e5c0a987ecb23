#pragma once
// The page's dialog, temporary-file and validation commands, and the pieces they are made of.
//
//   open_file_dialog, open_folder_dialog, save_file_dialog, show_message_dialog, write_temp_file
//     run as tasks (the dialogs block their worker until the user closes them)
//   get_file_extension, validate_file_path, validate_chart_data, validate_table_data
//     run at once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/command.hpp"
#include "framework/dialog_service.hpp"
#include "records/result.hpp"

namespace velto::records {
struct ChartData;
struct TableData;
}  // namespace velto::records

namespace velto::file_operations {

// The command table of this module.
fw::CommandTable file_commands();

// The filters of the open dialog: CAD, SolidWorks, STEP, IGES, then all files.
std::vector<fw::DialogFilter> open_filters();
// The filters of the save dialog for a file kind ("pdf", "xlsx", ...; compared exactly).
std::vector<fw::DialogFilter> save_filters(std::optional<std::string_view> file_extension);
// "error" and "warning" select their kinds; every other text gives info.
fw::MessageKind message_kind(std::string_view dialog_type);

// The lower-cased extension of a path read with both "\" and "/" as separators; nothing when
// the last component has no extension (no dot, only a leading dot, "..", a bare drive or root).
std::optional<std::string> file_extension(std::string_view path);

// True for an existing regular file (links followed); false when the path cannot be examined;
// "Path is not a file" for anything else that exists.
Result<bool> validate_file_path(std::string_view path);

// The count checks of a chart and a table; the error is the page's message.
Result<void> check_chart(const records::ChartData& chart);
Result<void> check_table(const records::TableData& table);

// The bounds on a chart's values (labels and every dataset's data) and a table's cells (headers
// and every row's), checked on the argument before it is read: far above what any reply holds
// (a model's reply is at most some hundred thousand tokens, a value at least a few of them),
// so that only a crafted call meets them.
inline constexpr std::size_t max_chart_values = 1'000'000;
inline constexpr std::size_t max_table_cells = 1'000'000;
// "Chart must have at most 1000000 values" / "Table must have at most 1000000 cells" when
// `data` holds more; anything else is left to the record's reader.
Result<void> check_chart_size(const json& data);
Result<void> check_table_size(const json& data);

struct TempFileRequest {
    std::string_view content = {};
    std::optional<std::string> extension = std::nullopt;  // "json" when absent
    std::optional<std::string> prefix = std::nullopt;     // "harnu" when absent
};

// Writes `content` to a new file "<prefix>_<millis>.<extension>" directly in the folder the
// descriptor `folder` holds: created exclusively, never through a link, mode 0600, removed again
// when the write fails. When that name is taken (by anyone: the names to come can be made
// ahead), "_" and 16 random hexadecimal digits follow the millis. Answers the path actually
// written, below `folder_path`, the folder's own path.
Result<std::filesystem::path> write_temp_file_in(int folder,
                                                 const std::filesystem::path& folder_path,
                                                 const TempFileRequest& request,
                                                 std::uint64_t millis);

// The same in the temporary folder at the current time ("Time error: ..." when the clock
// reads before 1970).
Result<std::filesystem::path> write_temp_file(const TempFileRequest& request);

}  // namespace velto::file_operations

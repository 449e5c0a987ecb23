// velto-server: a stand-in for the companion CAD tool server. It speaks MCP over stdio (one
// compact JSON-RPC object per line), serves an assembly read from a JSON file, writes real
// export files and logs levelled diagnostics on stderr. Test switches make it misbehave in
// the ways a real server might; --record keeps every line it received.

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "build_settings.hpp"
#include "records/json.hpp"
#include "records/text.hpp"

namespace {

using velto::json;
using velto::records::ascii_lower;
using velto::records::dump_json;
using velto::records::parse_json;
using velto::records::write_string;

// Filled by parse_args before the first message is read and not changed afterwards. An empty
// optional means the switch was not given, which differs from a given 0: --exit-after 0 ends the
// process after the first answer.
struct Options {
    std::string assembly_file = VELTO_SERVER_SAMPLE;
    std::optional<std::string> username;
    bool has_password = false;
    std::optional<std::string> record_file;
    std::optional<int> exit_early;                // exit at once with this code
    std::optional<int> exit_after;                // exit after answering this many requests
    std::set<std::string> silent_methods;         // never answered
    std::set<std::string> error_methods;          // answered with a JSON-RPC error
    std::set<std::string> fail_tools;             // tools answering {success:false}
    std::set<std::string> error_tools;            // tools answered with a JSON-RPC error
    bool numeric_ids = false;                     // answer "req_7" as 7
    bool notify = false;                          // a notification before every answer
    bool server_request = false;                  // a request of our own before every answer
    bool duplicate = false;                       // every answer twice
    int late_ms = 0;                              // wait before answering
    bool split_content = false;                   // tool results in several text parts
    bool plain_stdout = false;                    // a plain text line before every answer
    std::optional<int> stop_reading_after;        // stop reading stdin after this many lines
    std::optional<int> close_stdout_after;        // close stdout after this many answers
    std::optional<std::string> tools_result;      // a raw tools/list result
    int row_delay_ms = 0;                         // per row of the property overview
    bool stderr_table = false;                    // one diagnostic line of every level at start
    std::optional<std::pair<int, int>> generate;  // components x properties instead of the file
};

Options g_options;
std::ofstream g_record;
int g_answered = 0;
// Turned off once --close-stdout-after has closed the stream; send_line then drops its lines
// without touching stdout.
bool g_stdout_open = true;

// Writes to stderr, because stdout carries the protocol. The level comes first and in brackets,
// the form from which the client reads it. The flush brings the line out before the process exits
// or pauses.
void diag(const char* level, const std::string& text) {
    std::fprintf(stderr, "[%s] %s\n", level, text.c_str());
    std::fflush(stderr);
}

// Sends one protocol line. The line must not contain a line feed of its own, since that is what
// separates messages.
void send_line(const std::string& line) {
    if (!g_stdout_open)
        return;
    std::string out = line + "\n";
    // A piped stdout is buffered, so without the flush the client would wait for an answer that is
    // still in this process. main ignores SIGPIPE, so a closed pipe shows up here as a failed
    // write. _Exit then ends the process without flushing the C streams again.
    if (std::fwrite(out.data(), 1, out.size(), stdout) != out.size() || std::fflush(stdout) != 0) {
        diag("ERROR", "stdout closed, exiting");
        std::_Exit(3);
    }
}

// {"jsonrpc":"2.0","id":...,"result"|"error":...} with the members in protocol order.
std::string answer_line(const json& id, const char* member, const json& value) {
    std::string line = "{\"jsonrpc\":\"2.0\",\"id\":";
    // With --numeric-ids, "req_7" is cut at its first digit and written as the bare number 7; an
    // id without digits becomes 0. Ids that are not strings are written as they came.
    if (g_options.numeric_ids && id.is_string()) {
        std::string text = id.get<std::string>();
        auto digits = text.find_first_of("0123456789");
        line += digits == std::string::npos ? "0" : text.substr(digits);
    } else {
        velto::records::write_json(line, id);
    }
    line += ",\"";
    line += member;
    line += "\":";
    velto::records::write_json(line, value);
    line += "}";
    return line;
}

// ---- the assembly ----

struct Component {
    // `path` identifies a component in lookups, and `parent` holds the path of the assembly that
    // contains it. Several components may share one path when a part is used more than once.
    std::string name, path, parent, type;
    long long quantity = 1;
    std::map<std::string, json> properties;  // typed as the file gives them
};

// Loading a file leaves default_columns empty, and property_overview then falls back to
// constructor_columns; generate_assembly fills them.
struct Assembly {
    std::string name, path;
    std::map<std::string, json> properties;
    std::vector<Component> components;
    std::vector<std::string> default_columns;  // the extra columns of the "Constructor" table
};

Assembly g_assembly;

// Plain text for cells and messages: a string without its quotes, null as the empty text, and
// other values as JSON, so 12 gives "12" and true gives "true".
std::string text_of(const json& value) {
    if (value.is_string())
        return value.get<std::string>();
    if (value.is_null())
        return "";
    return dump_json(value);
}

// Fills g_assembly from a JSON file and returns false when the file cannot be opened or does not
// hold an object, which makes main exit with 1. Missing members get defaults, so a sparse file
// still loads.
bool load_assembly(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        diag("ERROR", "cannot open assembly file " + file);
        return false;
    }
    std::stringstream text;
    text << in.rdbuf();
    auto parsed = parse_json(text.str());
    if (!parsed || !parsed->is_object()) {
        diag("ERROR", "assembly file is not a JSON object: " +
                          (parsed ? std::string("wrong type") : parsed.error().message));
        return false;
    }
    const json& root = *parsed;
    g_assembly.name = text_of(root.value("name", json("Assembly")));
    g_assembly.path = text_of(root.value("path", json("")));
    // Kept in a named variable because items() refers to the object it is called on; a temporary
    // would be gone while the loop still runs over it.
    const json root_properties = root.value("properties", json::object());
    for (const auto& [key, value] : root_properties.items())
        g_assembly.properties[key] = value;
    for (const auto& item : root.value("components", json::array())) {
        if (!item.is_object())
            continue;
        Component c;
        c.name = text_of(item.value("name", json("")));
        c.path = text_of(item.value("path", json("")));
        // A component without a parent is placed directly under the assembly, so it counts as top
        // level in property_overview.
        c.parent = text_of(item.value("parent", json(g_assembly.path)));
        c.type = text_of(item.value("type", json("Part")));
        const json quantity = item.value("quantity", json(1));
        // A quantity that is not a whole number, such as "2" or 1.5, counts as 1.
        c.quantity = quantity.is_number_integer() ? quantity.get<long long>() : 1;
        const json properties = item.value("properties", json::object());
        for (const auto& [key, value] : properties.items())
            c.properties[key] = value;
        g_assembly.components.push_back(std::move(c));
    }
    diag("INFO", "loaded assembly " + g_assembly.name + " with " +
                     std::to_string(g_assembly.components.size()) + " components");
    return true;
}

// The fixed columns at the front of both the property overview and the exported table, in this
// order. cell matches these names literally, so renaming one here without changing cell would make
// it a property lookup.
const std::vector<std::string> base_columns = {"FilePath", "ParentAssemblyPath", "PartName",
                                               "Quantity", "Document Type",      "Number"};
// Follows base_columns when the template is not "Custom"; in the property overview this holds as
// long as the assembly has no default columns.
const std::vector<std::string> constructor_columns = {"Description", "Material", "Weight",
                                                      "Revision", "Designer"};

// Fixed columns come from the component's fields and win over a property of the same name. Other
// columns come from the properties with their JSON type kept; a missing one gives the empty text,
// so each row has a value for each header.
json cell(const Component& c, const std::string& column) {
    if (column == "FilePath")
        return c.path;
    if (column == "ParentAssemblyPath")
        return c.parent;
    if (column == "PartName")
        return c.name;
    if (column == "Quantity")
        return c.quantity;
    if (column == "Document Type")
        return c.type;
    auto found = c.properties.find(column);
    return found == c.properties.end() ? json("") : found->second;
}

std::string cell_text(const Component& c, const std::string& column) {
    return text_of(cell(c, column));
}

// The property names the page offers first; a generated assembly carries them typed as a
// CAD system would (grams and counts as numbers, flags as booleans), then numbered ones.
const std::vector<std::string> known_properties = {"Mass",
                                                   "Cost",
                                                   "Material",
                                                   "Supplier",
                                                   "Revision",
                                                   "IsSuppressed",
                                                   "HasDrawing",
                                                   "Treatment",
                                                   "SupplierID",
                                                   "Annotation",
                                                   "Surface finish",
                                                   "Customer",
                                                   "General tolerance",
                                                   "General tolerance standard"};

// Depends on the name and the index alone, so repeated runs produce the same table. For i = 7,
// Mass is 250 + 259 = 509, Cost is 12.11 and Revision is "B" (7 % 6 = 1). A name without a rule of
// its own gets text, such as "Supplier 7".
json generated_value(const std::string& name, int i) {
    if (name == "Mass")
        return 250 + (i * 37) % 20000;
    if (name == "Cost")
        return static_cast<double>((i * 173) % 100000) / 100.0;
    if (name == "IsSuppressed")
        return i % 17 == 0;
    if (name == "HasDrawing")
        return i % 3 != 0;
    if (name == "Revision")
        return std::string(1, static_cast<char>('A' + i % 6));
    if (name == "Material") {
        static const char* materials[] = {"S235JR", "1.4301", "6061-T6", "PVC", "POM-C"};
        return materials[i % 5];
    }
    return name + " " + std::to_string(i);
}

// N components under nested sub-assemblies (a group of ten per sub-assembly, every fourth
// sub-assembly inside the one before), every seventh component a repeat of an earlier part.
void generate_assembly(int count, int property_count) {
    // Starts from an empty assembly, so nothing from an earlier one is mixed in.
    g_assembly = Assembly{};
    g_assembly.name = "Generated Assembly";
    g_assembly.path = "/cad/generated/Generated.SLDASM";
    g_assembly.properties["Number"] = "GEN-0";
    // Takes the known names first and numbers the rest by position: with 16 properties, the 14
    // known names are followed by "Property 15" and "Property 16".
    for (int k = 0; k < property_count; ++k)
        g_assembly.default_columns.push_back(k < static_cast<int>(known_properties.size())
                                                 ? known_properties[k]
                                                 : "Property " + std::to_string(k + 1));
    std::string sub_parent = g_assembly.path;
    std::string current_sub = g_assembly.path;
    for (int i = 0; i < count; ++i) {
        Component c;
        const bool sub = i % 10 == 0;
        // True for i = 14, 21, 28 and so on, but not for 70, which is a sub-assembly. The lower
        // limit makes sure an earlier part exists to copy.
        const bool repeat = !sub && i % 7 == 0 && i > 7;
        if (sub) {
            // Sub-assemblies 1, 5 and 9 hang directly under the assembly and the others under the
            // one just before, so 2, 3 and 4 form a chain below 1. current_sub still names the
            // previous sub-assembly here, which is why it is updated further down.
            const std::string parent = (i / 10) % 4 == 0 ? g_assembly.path : current_sub;
            c.name = "Sub-assembly " + std::to_string(i / 10 + 1);
            c.path = "/cad/generated/sub" + std::to_string(i / 10 + 1) + "/Sub" +
                     std::to_string(i / 10 + 1) + ".SLDASM";
            c.parent = parent;
            c.type = "Assembly";
            // The parts that follow go into this sub-assembly until the next one begins.
            sub_parent = c.path;
            current_sub = c.path;
        } else if (repeat) {
            // A sub-assembly is never the one repeated: its copy would sit inside itself.
            const int source = (i - 6) % 10 == 0 ? i - 5 : i - 6;
            // For i = 14 the source is 8. For i = 56 the usual source, 50, would be a
            // sub-assembly, so 51 is taken. The copy keeps name, path, type and properties, so its
            // path now occurs more than once in the list.
            c = g_assembly.components[static_cast<std::size_t>(source)];
            c.parent = sub_parent;
            c.quantity = 1 + i % 3;
            g_assembly.components.push_back(std::move(c));
            continue;
        } else {
            c.name = "Part " + std::to_string(i + 1);
            c.path = "/cad/generated/parts/P" + std::to_string(i + 1) + ".SLDPRT";
            c.parent = sub_parent;
            c.type = "Part";
            c.quantity = 1 + i % 4;
        }
        // Set before the columns are filled. Repeated parts skip this step and keep the number of
        // the part they copy.
        c.properties["Number"] = "GEN-" + std::to_string(i + 1);
        for (const auto& name : g_assembly.default_columns)
            c.properties[name] = generated_value(name, i);
        g_assembly.components.push_back(std::move(c));
    }
    diag("INFO", "generated assembly with " + std::to_string(count) + " components and " +
                     std::to_string(property_count) + " properties");
}

// ---- cancel signal ----

std::filesystem::path signal_folder() {
    // A TMPDIR that is missing or not absolute is replaced by /tmp. Whoever writes a cancel signal
    // has to arrive at the same folder, or it will not be found.
    const char* tmp = std::getenv("TMPDIR");
    std::filesystem::path dir = tmp && tmp[0] == '/' ? tmp : "/tmp";
    return dir / "harnumcp-signals";
}

// Cancel signals are read only from a folder of our own: anyone who could put files into
// another one could stop our requests.
bool g_signals_ours = false;

// Creates or checks the folder and sets g_signals_ours as the last step. On any failure the flag
// stays false and the server runs on without cancel signals.
void prepare_signal_folder() {
    // An existing folder is no error at this point, since an earlier run may have made it; the
    // checks below decide whether it is used.
    const auto folder = signal_folder();
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        diag("ERROR", "cannot create the signal folder " + folder.string() + ": " +
                          std::strerror(errno) + "; cancel signals are off");
        return;
    }
    struct stat info {};
    // lstat does not follow a symbolic link, so a link to a folder fails the S_ISDIR test. The
    // owner must be the effective user of this process.
    if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) ||
        info.st_uid != ::geteuid()) {
        diag("ERROR", "the signal folder " + folder.string() +
                          " is not a folder of ours; refusing it, cancel signals are off");
        return;
    }
    // Tests the permission bits of group and others: a mode of 0755 leaves 0055 and is narrowed to
    // 0700, while 0700 leaves 0 and needs no chmod.
    if ((info.st_mode & 0077) != 0 && ::chmod(folder.c_str(), 0700) != 0) {
        diag("ERROR", "cannot make the signal folder private; cancel signals are off");
        return;
    }
    g_signals_ours = true;
}

// For the request id "abc" the file is harnumcp-cancel-abc.signal, so a signal reaches just the
// call that carries this id.
std::filesystem::path cancel_file(const std::string& request_id) {
    return signal_folder() / ("harnumcp-cancel-" + request_id + ".signal");
}

// Looks for the request's signal file and uses it up. A call without a requestId cannot be
// cancelled. The error_code overloads keep file system errors from throwing; an error in the
// lookup counts as no signal.
bool cancelled(const std::optional<std::string>& request_id) {
    if (!request_id || !g_signals_ours)
        return false;
    std::error_code error;
    auto file = cancel_file(*request_id);
    if (!std::filesystem::exists(file, error))
        return false;
    // Removed so that one signal cancels one call and a later request with the same id starts
    // fresh.
    std::filesystem::remove(file, error);
    diag("WARN", "cancel signal found for request " + *request_id);
    return true;
}

// ---- export files ----

std::string pdf_escape(const std::string& text) {
    std::string out;
    // Parentheses delimit a PDF string and a backslash escapes, so "P(1)" becomes "P\(1\)".
    // Control characters turn into spaces, which keeps each text on one line.
    for (char c : text) {
        if (c == '(' || c == ')' || c == '\\')
            out += '\\';
        // The cast matters where char is signed: bytes from 0x80 up would be negative, count as
        // less than 0x20 and be replaced by spaces.
        out += static_cast<unsigned char>(c) < 0x20 ? ' ' : c;
    }
    return out;
}

// A one-page PDF with correct cross-reference offsets.
std::string make_pdf(const std::vector<std::string>& lines) {
    // Td sets the start position and TL a line distance of 14; the ' operator behind each text
    // moves down by that distance and then shows the text.
    std::string stream = "BT /F1 11 Tf 50 780 Td 14 TL\n";
    for (const auto& line : lines)
        stream += "(" + pdf_escape(line) + ") '\n";
    stream += "ET\n";
    // The position in this list gives the object its number, starting at 1. References such as "4
    // 0 R" depend on that order, so an object inserted in the middle shifts them. The stream's
    // length is computed after the stream is complete.
    std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 4 0 R "
        "/Resources << /Font << /F1 5 0 R >> >> >>",
        "<< /Length " + std::to_string(stream.size()) + " >>\nstream\n" + stream + "endstream",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
    };
    std::string pdf = "%PDF-1.4\n";
    std::vector<std::size_t> offsets;
    for (std::size_t i = 0; i < objects.size(); ++i) {
        // Taken before the object is appended, because the cross-reference table needs the byte at
        // which the object begins.
        offsets.push_back(pdf.size());
        pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    std::size_t xref = pdf.size();
    // The count is one more than the number of objects, here 6, since the table starts with the
    // free entry 0.
    pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (auto offset : offsets) {
        char entry[32];
        // An entry must be exactly 20 bytes: 10 digits, a space, 5 digits, a space, the letter n,
        // a space and a line feed. Readers compute an entry's position from that size.
        std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", offset);
        pdf += entry;
    }
    pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) +
           " /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    return pdf;
}

// Quotes a field just when it contains a comma, a quote or a line break, and doubles the quotes
// inside it: 5" pipe becomes "5"" pipe".
std::string csv_field(const std::string& text) {
    if (text.find_first_of(",\"\n\r") == std::string::npos)
        return text;
    std::string out = "\"";
    for (char c : text) {
        if (c == '"')
            out += '"';
        out += c;
    }
    return out + "\"";
}

// A file written whole or not at all.
std::optional<std::string> write_file(const std::string& path, const std::string& content) {
    // Returns an error text, or nothing on success. The content goes to a neighbouring ".partial"
    // file first, so readers of `path` do not meet a half-written file.
    if (path.empty())
        return "outputPath is empty";
    std::string temporary = path + ".partial";
    {
        // The block around the stream closes the file before it is renamed.
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        if (!out)
            return "cannot write " + path;
        out << content;
        // Output is buffered, so a full disk may first show up at the flush and not at the write.
        if (!out.flush())
            return "cannot write " + path;
    }
    std::error_code error;
    // The temporary name is in the same folder, which lets the rename take the place of an
    // existing file in one step.
    std::filesystem::rename(temporary, path, error);
    if (error) {
        std::filesystem::remove(temporary, error);
        return "cannot write " + path;
    }
    return std::nullopt;
}

// Returns the first component with this path, or null. The assembly itself is not in the list, so
// callers that accept it compare with g_assembly.path themselves. The pointer refers into the
// vector and holds while no component is added.
const Component* find_component(const std::string& path) {
    for (const auto& c : g_assembly.components)
        if (c.path == path)
            return &c;
    return nullptr;
}

// ---- tools ----

struct ToolError {
    // Sent by `handle` as a JSON-RPC error. A failure expressed through `status` is different: it
    // goes out as an ordinary result with success false.
    std::string message;
};

using ToolResult = std::variant<json, ToolError>;

json status(bool success, const std::string& message) {
    return json{{"success", success}, {"message", message}};
}

// Anything that is not an array gives an empty list, and elements that are not strings are left
// out.
std::vector<std::string> texts_of(const json& value) {
    std::vector<std::string> out;
    if (value.is_array())
        for (const auto& v : value)
            if (v.is_string())
                out.push_back(v.get<std::string>());
    return out;
}

// A missing argument or null reads as the empty text and a number as its JSON text, so callers get
// a string in all these cases.
std::string arg_text(const json& args, const char* key) {
    if (!args.is_object() || !args.contains(key))
        return "";
    return text_of(args.at(key));
}

// An argument of the wrong type is the caller's error, answered as such.
std::optional<ToolError> wrong_type(const json& args, const char* key, bool (json::*is)() const,
                                    const char* expected) {
    // Missing and null arguments pass, so this check does not enforce that an argument is present.
    // `is` is one of json's own type tests, such as &json::is_string, called on the value.
    if (!args.is_object() || !args.contains(key) || args.at(key).is_null() || (args.at(key).*is)())
        return std::nullopt;
    return ToolError{std::string("Invalid argument ") + key + ": expected " + expected};
}

// Builds the table of headers and rows that the page shows. Cells keep their JSON types. The
// arguments are checked before any row is built, so a wrong type is reported at once.
ToolResult property_overview(const json& args) {
    if (!args.is_object())
        return ToolError{"Invalid arguments: expected an object"};
    // The four checks are evaluated first and the first failure in this order is the one answered.
    for (auto check : {wrong_type(args, "templateType", &json::is_string, "a string"),
                       wrong_type(args, "requestId", &json::is_string, "a string"),
                       wrong_type(args, "customColumns", &json::is_array, "a list of strings"),
                       wrong_type(args, "topLevelOnly", &json::is_boolean, "a boolean")})
        if (check)
            return *check;
    std::string template_type = arg_text(args, "templateType");
    std::optional<std::string> request_id;
    if (args.contains("requestId") && args.at("requestId").is_string())
        request_id = args.at("requestId").get<std::string>();
    const bool top_level_only = args.contains("topLevelOnly") &&
                                args.at("topLevelOnly").is_boolean() &&
                                args.at("topLevelOnly").get<bool>();
    std::vector<std::string> headers = base_columns;
    const auto& defaults =
        g_assembly.default_columns.empty() ? constructor_columns : g_assembly.default_columns;
    // "Custom" takes the caller's columns, and other template names, the empty one included, take
    // the defaults. A missing customColumns leaves just the base columns.
    std::vector<std::string> extra =
        template_type == "Custom"
            ? texts_of(args.contains("customColumns") ? args.at("customColumns") : json())
            : defaults;
    // Skips names already present, so asking for "Quantity" or naming a column twice does not
    // produce a second one.
    for (const auto& column : extra)
        if (std::find(headers.begin(), headers.end(), column) == headers.end())
            headers.push_back(column);
    json rows = json::array();
    for (const auto& c : g_assembly.components) {
        // Checked before each row, so that with a row delay a cancel takes effect after one row at
        // the latest and not at the end.
        if (cancelled(request_id))
            return ToolError{"Operation cancelled"};
        // Top level means that the parent is the assembly itself; parts inside sub-assemblies are
        // left out.
        if (top_level_only && c.parent != g_assembly.path)
            continue;
        json row = json::array();
        for (const auto& column : headers)
            row.push_back(cell(c, column));
        rows.push_back(std::move(row));
        if (g_options.row_delay_ms > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(g_options.row_delay_ms));
    }
    // Catches a signal that arrived while the last row was being made, or one for an assembly
    // without components.
    if (cancelled(request_id))
        return ToolError{"Operation cancelled"};
    diag("INFO", "property overview: " + std::to_string(rows.size()) + " rows");
    return json{{"headers", headers}, {"rows", rows}};
}

// Accepts a component's path or the assembly's own. An unknown path is reported as a result with
// success false, and no file is written.
ToolResult export_pdf(const std::string& file_path, const std::string& output_path) {
    const Component* c = find_component(file_path);
    std::vector<std::string> lines = {"Drawing export", "Assembly: " + g_assembly.name};
    if (c) {
        lines.push_back("Component: " + c->name + " (" + cell_text(*c, "Number") + ")");
        lines.push_back("Description: " + cell_text(*c, "Description"));
    } else if (file_path != g_assembly.path) {
        return status(false, "File not found in the open assembly: " + file_path);
    }
    if (auto error = write_file(output_path, make_pdf(lines)))
        return status(false, *error);
    diag("INFO", "exported PDF " + output_path);
    return status(true, "Exported " + file_path + " to " + output_path);
}

// The path without its extension, when that extension is one of `extensions` (lower case).
std::optional<std::string> stem_if(const std::string& path,
                                   std::initializer_list<const char*> extensions) {
    // "/cad/P1.SLDPRT" gives the stem "/cad/P1". Both kinds of slash count as separators.
    const auto dot = path.rfind('.');
    const auto slash = path.find_last_of("/\\");
    // A dot before the last slash belongs to a folder: "/cad/v1.2/Part" has no extension and gives
    // nothing.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return std::nullopt;
    const std::string extension = ascii_lower(path.substr(dot));
    for (const char* wanted : extensions)
        if (extension == wanted)
            return path.substr(0, dot);
    return std::nullopt;
}

// Accepts a JSON true or the text "true" in any letter case, since property values may be stored
// as text. A missing property, a number or any other text counts as false.
bool is_true(const std::map<std::string, json>& properties, const char* key) {
    auto found = properties.find(key);
    if (found == properties.end())
        return false;
    if (found->second.is_boolean())
        return found->second.get<bool>();
    if (found->second.is_string())
        return ascii_lower(found->second.get<std::string>()) == "true";
    return false;
}

// A drawing lives beside its model: X.SLDDRW belongs to X.SLDPRT or X.SLDASM of the same
// folder, and exists only when that model says it has one.
ToolResult export_drawing(const std::string& drawing_path, const std::string& output_path) {
    // The caller may name the drawing or its model: X.SLDDRW, X.SLDPRT and X.SLDASM lead to the
    // same stem X. Letter case is ignored in the extension but not in the stem.
    const auto stem = stem_if(drawing_path, {".slddrw", ".sldprt", ".sldasm"});
    const Component* model = nullptr;
    bool assembly = false;
    if (stem) {
        // Takes the first component whose stem matches. A path with another extension yields no
        // stem and cannot match, because `stem` holds a value here.
        for (const auto& c : g_assembly.components)
            if (stem_if(c.path, {".sldprt", ".sldasm"}) == stem) {
                model = &c;
                break;
            }
        // The assembly itself is considered when no component matched.
        assembly = !model && stem_if(g_assembly.path, {".sldasm"}) == stem;
    }
    const bool has_drawing = model ? is_true(model->properties, "HasDrawing")
                                   : assembly && is_true(g_assembly.properties, "HasDrawing");
    if (!has_drawing)
        return status(false, "Drawing not found: " + drawing_path);
    std::vector<std::string> lines = {"Drawing export", "Assembly: " + g_assembly.name,
                                      "Drawing: " + drawing_path};
    if (model) {
        lines.push_back("Component: " + model->name + " (" + cell_text(*model, "Number") + ")");
        lines.push_back("Description: " + cell_text(*model, "Description"));
    }
    if (auto error = write_file(output_path, make_pdf(lines)))
        return status(false, *error);
    diag("INFO", "exported drawing PDF " + output_path);
    return status(true, "Exported " + drawing_path + " to " + output_path);
}

// Writes a STEP file with a header that names the model and an empty DATA section; it carries no
// geometry.
ToolResult export_step(const std::string& file_path, const std::string& output_path) {
    if (file_path != g_assembly.path && !find_component(file_path))
        return status(false, "File not found in the open assembly: " + file_path);
    std::string step =
        "ISO-10303-21;\nHEADER;\nFILE_DESCRIPTION(('velto-server export'),'2;1');\n"
        "FILE_NAME('" +
        file_path +
        "','',(''),(''),'','','');\n"
        "FILE_SCHEMA(('AUTOMOTIVE_DESIGN'));\nENDSEC;\nDATA;\nENDSEC;\n"
        "END-ISO-10303-21;\n";
    if (auto error = write_file(output_path, step))
        return status(false, *error);
    return status(true, "Exported " + file_path + " to " + output_path);
}

// Writes the components as CSV with CRLF line ends. `args` must be an object, because json::value
// throws on other types; call_tool passes an empty object in that case.
ToolResult export_table(const json& args) {
    std::string template_type = arg_text(args, "templateType");
    std::string output_path = arg_text(args, "outputPath");
    std::vector<std::string> headers = base_columns;
    auto extra = template_type == "Custom" ? texts_of(args.value("customColumns", json()))
                                           : constructor_columns;
    headers.insert(headers.end(), extra.begin(), extra.end());
    std::string csv = "\xEF\xBB\xBF";  // BOM: spreadsheet programs then read UTF-8
    for (std::size_t i = 0; i < headers.size(); ++i)
        csv += (i ? "," : "") + csv_field(headers[i]);
    csv += "\r\n";
    for (const auto& c : g_assembly.components) {
        for (std::size_t i = 0; i < headers.size(); ++i)
            csv += (i ? "," : "") + csv_field(cell_text(c, headers[i]));
        csv += "\r\n";
    }
    if (auto error = write_file(output_path, csv))
        return status(false, *error);
    diag("INFO", "exported table " + output_path);
    return status(true, "Exported " + std::to_string(g_assembly.components.size()) +
                            " components to " + output_path);
}

// Changes no state. A path counts as opened when it belongs to the assembly or exists on disk; the
// empty path is not looked up on disk.
ToolResult open_file(const std::string& file_path) {
    if (file_path == g_assembly.path || find_component(file_path))
        return status(true, "Opened " + file_path);
    std::error_code error;
    if (!file_path.empty() && std::filesystem::exists(file_path, error))
        return status(true, "Opened " + file_path);
    return status(false, "File not found: " + file_path);
}

// Columns the page shows but the CAD model owns: never written back. "Mass (kg)" is the
// page's kilogram view of the gram property "Mass".
const std::set<std::string> read_only_columns = {
    "FilePath", "ParentAssemblyPath", "PartName", "Quantity", "Document Type", "Mass", "Mass (kg)"};

// The page's payload is {columns, data}; older senders used "rows".
json payload_rows(const json& payload) {
    // A payload that is not an object is taken as the rows themselves, which allows a bare array.
    if (!payload.is_object())
        return payload;
    // "data" wins when both members are present.
    if (payload.contains("data"))
        return payload.at("data");
    return payload.value("rows", json());
}

// Takes rows from one of three places: a file named by file_path, the rows and columns arguments,
// or a JSON text in the json argument. The changes are made to g_assembly in memory, so later
// reads and exports show them, but they are not saved to the assembly file.
ToolResult import_json(const json& args) {
    json rows;
    std::vector<std::string> columns;
    if (args.contains("file_path")) {
        std::ifstream in(arg_text(args, "file_path"), std::ios::binary);
        if (!in)
            return status(false, "Cannot read " + arg_text(args, "file_path"));
        std::stringstream text;
        text << in.rdbuf();
        auto parsed = parse_json(text.str());
        if (!parsed)
            return status(false, "Invalid JSON: " + parsed.error().message);
        rows = payload_rows(*parsed);
        columns = texts_of(parsed->is_object() ? parsed->value("columns", json()) : json());
    } else {
        rows = args.value("rows", json());
        columns = texts_of(args.value("columns", json()));
        // The JSON text is used when `rows` is not an array. A text that cannot be parsed leaves
        // `rows` as it was, which ends in "No rows to import" below.
        if (!rows.is_array() && args.contains("json") && args.at("json").is_string()) {
            auto parsed = parse_json(args.at("json").get<std::string>());
            if (parsed) {
                rows = payload_rows(*parsed);
                // Columns passed as an argument take precedence over those inside the JSON text.
                if (columns.empty() && parsed->is_object())
                    columns = texts_of(parsed->value("columns", json()));
            }
        }
    }
    if (!rows.is_array())
        return status(false, "No rows to import");
    int updated = 0;
    for (const auto& row : rows) {
        // Brings both row forms to one shape. With the columns FilePath and Material, the row
        // ["/cad/P1.SLDPRT", "PVC"] becomes an object with these two members; cells without a
        // column name are dropped.
        json named = json::object();
        if (row.is_object())
            named = row;
        else if (row.is_array())
            for (std::size_t i = 0; i < row.size() && i < columns.size(); ++i)
                named[columns[i]] = row[i];
        std::string path = named.contains("FilePath") ? text_of(named.at("FilePath")) : "";
        // Goes through the whole list and does not stop at the first match, since a part used
        // several times has several entries with one path. `updated` therefore counts components:
        // one row for a part used twice adds 2.
        for (auto& c : g_assembly.components) {
            if (c.path != path)
                continue;
            for (const auto& [key, value] : named.items())
                if (!read_only_columns.count(key))
                    c.properties[key] = value;
            ++updated;
        }
    }
    return status(true, "Imported " + std::to_string(updated) + " rows");
}

json list_components() {
    json items = json::array();
    for (const auto& c : g_assembly.components)
        items.push_back({{"name", c.name},
                         {"path", c.path},
                         {"parent", c.parent},
                         {"type", c.type},
                         {"quantity", c.quantity}});
    return json{{"assembly", g_assembly.name}, {"path", g_assembly.path}, {"components", items}};
}

// A missing or null componentPath, or the assembly's own path, selects the assembly. A path that
// is neither null nor a string finds no component and ends in the error below.
ToolResult read_properties(const json& args) {
    const json path = args.is_object() ? args.value("componentPath", json()) : json();
    if (path.is_null() || (path.is_string() && path.get<std::string>() == g_assembly.path)) {
        json props(g_assembly.properties);
        return json{{"path", g_assembly.path}, {"name", g_assembly.name}, {"properties", props}};
    }
    const Component* c = path.is_string() ? find_component(path.get<std::string>()) : nullptr;
    if (!c)
        return ToolError{"Component not found: " + text_of(path)};
    json props(c->properties);
    return json{{"path", c->path}, {"name", c->name}, {"properties", props}};
}

// One entry of tools/list. The schema is JSON text that tools_list parses and uses without
// checking the outcome, so it has to be valid JSON.
struct ToolSpec {
    const char* name;
    const char* description;
    const char* schema;
};

// The answer keeps this order. A name listed here also needs a branch in call_tool, or calling it
// ends in "Unknown tool". Some tools are listed under two names that lead to the same function.
const ToolSpec tool_specs[] = {
    {"cad_PropertyOverview", "Table of the open assembly's components and their properties",
     R"({"type":"object","properties":{"templateType":{"type":"string","enum":["Custom","Constructor"]},"requestId":{"type":"string"},"customColumns":{"type":"array","items":{"type":"string"}},"topLevelOnly":{"type":"boolean"}},"required":["templateType"]})"},
    {"cad_ExportToFormat", "Export a component to STP or PDF",
     R"({"type":"object","properties":{"filePath":{"type":"string"},"outputPath":{"type":"string"},"format":{"type":"string","enum":["STP","PDF"]}},"required":["filePath","outputPath","format"]})"},
    {"cad_OpenFile", "Open a CAD document",
     R"({"type":"object","properties":{"filePath":{"type":"string"}},"required":["filePath"]})"},
    {"UIOnly_ImportFromJson", "Write edited property rows back into the assembly",
     R"({"type":"object","properties":{"json":{"type":"string"},"columns":{"type":"array"},"rows":{"type":"array"},"source":{"type":"string"},"templateType":{"type":"string"},"file_path":{"type":"string"}}})"},
    {"cad_ListComponents", "List the components of the open assembly",
     R"({"type":"object","properties":{}})"},
    {"cad_ReadProperties",
     "Read the custom properties of a component (the assembly when no path is given)",
     R"({"type":"object","properties":{"componentPath":{"type":["string","null"]}}})"},
    {"ListComponents", "List the components of the open assembly",
     R"({"type":"object","properties":{}})"},
    {"ReadProperties",
     "Read the custom properties of a component (the assembly when no path is given)",
     R"({"type":"object","properties":{"componentPath":{"type":["string","null"]}}})"},
    {"OpenFile", "Open a CAD document",
     R"({"type":"object","properties":{"filePath":{"type":"string"}},"required":["filePath"]})"},
    {"ExportToPDF", "Export a drawing of a component as PDF",
     R"({"type":"object","properties":{"filePath":{"type":"string"},"outputPath":{"type":"string"}},"required":["filePath","outputPath"]})"},
    {"ExportToExcel", "Export the property table as a spreadsheet (CSV)",
     R"({"type":"object","properties":{"templateType":{"type":"string"},"outputPath":{"type":"string"},"customColumns":{"type":["array","null"],"items":{"type":"string"}}},"required":["templateType","outputPath"]})"},
    {"echo", "Answers its message",
     R"({"type":"object","properties":{"message":{"type":"string"}},"required":["message"]})"},
};

json tools_list() {
    // The text given with --tools-result is the whole result object, not just the list. If it
    // cannot be parsed, the built-in tools are answered.
    if (g_options.tools_result) {
        auto parsed = parse_json(*g_options.tools_result);
        if (parsed)
            return *parsed;
    }
    json tools = json::array();
    for (const auto& spec : tool_specs)
        tools.push_back({{"name", spec.name},
                         {"description", spec.description},
                         {"inputSchema", *parse_json(spec.schema)}});
    return json{{"tools", tools}};
}

// Chooses the function by exact name. It may throw when a value has an unexpected type, so it is
// called through run_tool, which turns that into a ToolError.
ToolResult call_tool(const std::string& name, const json& args) {
    if (name == "cad_PropertyOverview")
        return property_overview(args);
    if (name == "cad_ExportToFormat") {
        // The format is compared with its case. PDF looks for the drawing beside the model, while
        // STP needs the path of the model itself.
        std::string format = arg_text(args, "format");
        if (format == "PDF")
            return export_drawing(arg_text(args, "filePath"), arg_text(args, "outputPath"));
        if (format == "STP")
            return export_step(arg_text(args, "filePath"), arg_text(args, "outputPath"));
        return status(false, "Unsupported format: " + format);
    }
    if (name == "cad_OpenFile" || name == "OpenFile")
        return open_file(arg_text(args, "filePath"));
    if (name == "UIOnly_ImportFromJson")
        return import_json(args.is_object() ? args : json::object());
    if (name == "ListComponents" || name == "cad_ListComponents")
        return list_components();
    if (name == "ReadProperties" || name == "cad_ReadProperties")
        return read_properties(args);
    if (name == "ExportToPDF")
        return export_pdf(arg_text(args, "filePath"), arg_text(args, "outputPath"));
    if (name == "ExportToExcel")
        return export_table(args.is_object() ? args : json::object());
    if (name == "echo")
        return json{{"echo", arg_text(args, "message")}};
    return ToolError{"Unknown tool: " + name};
}

// A tool as the test switches make it: failing in its answer, or with a protocol error.
ToolResult run_tool(const std::string& name, const json& args) {
    // Tested first, so a tool named under both switches answers with the protocol error. In either
    // case the real tool does not run and no file is written.
    if (g_options.error_tools.count(name))
        return ToolError{"Simulated failure of " + name};
    if (g_options.fail_tools.count(name))
        return status(false, "Simulated failure of " + name);
    try {
        return call_tool(name, args);
    } catch (const std::exception& error) {
        // A value of an unexpected type reached a typed read: the call's fault, not ours.
        return ToolError{std::string("Invalid arguments: ") + error.what()};
    }
}

// A result's document as MCP content: text parts that together form the JSON text.
json content_of(const json& document) {
    std::string text = dump_json(document);
    json parts = json::array();
    // A text of 10 bytes is cut into 3, 3 and 4, the last piece taking the remainder. A reader has
    // to join the parts before parsing, as a single piece is normally not valid JSON. Texts under
    // 3 bytes stay whole.
    if (g_options.split_content && text.size() >= 3) {
        std::size_t third = text.size() / 3;
        for (auto piece :
             {text.substr(0, third), text.substr(third, third), text.substr(2 * third)})
            parts.push_back({{"type", "text"}, {"text", piece}});
    } else {
        parts.push_back({{"type", "text"}, {"text", text}});
    }
    return json{{"content", parts}};
}

// ---- the loop ----

void answer(const json& id, const char* member, const json& value) {
    // The wait blocks the whole server, so messages behind this one are delayed as well. The extra
    // lines below then go out ahead of the answer, which tests whether a client finds its answer
    // by id.
    if (g_options.late_ms > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(g_options.late_ms));
    if (g_options.plain_stdout)
        send_line("velto-server: working on request " + text_of(id));
    if (g_options.notify)
        send_line(
            R"({"jsonrpc":"2.0","method":"notifications/message","params":{"level":"info","data":"answering"}})");
    if (g_options.server_request)
        send_line(R"({"jsonrpc":"2.0","id":"srv_1","method":"roots/list"})");
    // Built once, so that with --duplicate the second line is identical to the first.
    std::string line = answer_line(id, member, value);
    send_line(line);
    if (g_options.duplicate)
        send_line(line);
    // Counts answers and not lines: a duplicate adds nothing, while an error answer counts like a
    // result.
    ++g_answered;
    if (g_options.close_stdout_after && g_answered >= *g_options.close_stdout_after) {
        std::fclose(stdout);
        g_stdout_open = false;
        diag("WARN", "stdout closed on request");
    }
    if (g_options.exit_after && g_answered >= *g_options.exit_after) {
        diag("WARN", "exiting after " + std::to_string(g_answered) + " answers");
        // Exit code 4 sets this planned end apart from 3, which send_line uses for a closed pipe.
        // The answer has been flushed by then.
        std::exit(4);
    }
}

json rpc_error(int code, const std::string& message) {
    return json{{"code", code}, {"message", message}};
}

// Handles one line from the client: unreadable input first, then answers to our own request,
// notifications, the test switches and at last the real methods. At most one call of `answer` is
// made on each path.
void handle(const std::string& line) {
    auto parsed = parse_json(line);
    if (!parsed || !parsed->is_object()) {
        diag("ERROR", "unreadable message: " +
                          (parsed ? std::string("not an object") : parsed.error().message));
        // The id cannot be known here, so the error goes out with a null id, as JSON-RPC
        // prescribes.
        answer(json(), "error", rpc_error(-32700, "Parse error"));
        return;
    }
    const json& message = *parsed;
    // A null id is treated like a missing one, which makes the message a notification.
    const bool has_id = message.contains("id") && !message.at("id").is_null();
    const json id = has_id ? message.at("id") : json();
    // A message without a method is normally the client's reply to the "srv_1" request sent with
    // --server-request. It is logged and not answered, since answering an answer is not part of
    // the protocol.
    if (!message.contains("method") || !message.at("method").is_string()) {
        if (message.contains("error"))
            diag("INFO",
                 "client answered our request with an error: " + dump_json(message.at("error")));
        else if (message.contains("result"))
            diag("INFO", "client answered our request");
        else if (has_id)
            answer(id, "error", rpc_error(-32600, "Invalid Request"));
        return;
    }
    const std::string method = message.at("method").get<std::string>();
    diag("DEBUG", "received " + method);
    if (!has_id) {
        if (method == "notifications/initialized")
            diag("INFO", "client initialized");
        return;  // notifications get no answer
    }
    // "*" stands for all methods. Silence is tested before errors, so a method under both switches
    // stays unanswered. Notifications returned above and are not affected.
    if (g_options.silent_methods.count(method) || g_options.silent_methods.count("*")) {
        diag("DEBUG", "staying silent on " + method);
        return;
    }
    if (g_options.error_methods.count(method) || g_options.error_methods.count("*")) {
        answer(id, "error", rpc_error(-32000, "Simulated failure of " + method));
        return;
    }
    // Missing params become null, which the tools/call branch rejects through its is_object test.
    const json params = message.value("params", json());
    if (method == "initialize") {
        answer(id, "result",
               json{{"protocolVersion", "2024-11-05"},
                    {"capabilities", {{"tools", json::object()}}},
                    {"serverInfo",
                     {{"name", "velto-server"}, {"version", std::string(velto::build::version)}}}});
    } else if (method == "tools/list") {
        answer(id, "result", tools_list());
    } else if (method == "tools/call") {
        if (!params.is_object() || !params.contains("name") || !params.at("name").is_string()) {
            answer(id, "error", rpc_error(-32602, "Invalid params: name is required"));
            return;
        }
        const std::string name = params.at("name").get<std::string>();
        diag("INFO", "calling tool " + name);
        // A call without arguments runs with an empty object, so tools see the same shape either
        // way.
        ToolResult result =
            run_tool(name, params.contains("arguments") ? params.at("arguments") : json::object());
        // A ToolError becomes a JSON-RPC error. A tool that answers success false goes the other
        // way and is sent as normal content, so the client has to look inside the result to notice
        // it.
        if (auto* error = std::get_if<ToolError>(&result)) {
            diag("WARN", "tool " + name + " failed: " + error->message);
            answer(id, "error", rpc_error(-32000, error->message));
        } else {
            answer(id, "result", content_of(std::get<json>(result)));
        }
    } else if (method == "ping") {
        answer(id, "result", json::object());
    } else {
        answer(id, "error", rpc_error(-32601, "Method not found: " + method));
    }
}

// atoi reads leading digits and reports no errors: "12x" gives 12 and "abc" gives 0.
int parse_int(const char* text) {
    return std::atoi(text);
}

// Fills g_options from the command line. Switches that name a method or tool may be repeated and
// add up; for those with a single value the last one wins. Unknown arguments are logged and
// skipped, so a client may pass options this server does not have.
bool parse_args(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // Moves `i` forward through the captured reference, so the loop does not read the value as
        // another option. A missing value ends the process with code 2.
        auto next = [&]() -> const char* {
            if (i + 1 >= argc) {
                diag("ERROR", "option " + arg + " needs a value");
                std::exit(2);
            }
            return argv[++i];
        };
        if (arg == "--username")
            g_options.username = next();
        else if (arg == "--password") {
            // The value is consumed but not stored; what remains is the fact that one was given.
            next();
            g_options.has_password = true;
        } else if (arg == "--assembly")
            g_options.assembly_file = next();
        else if (arg == "--record")
            g_options.record_file = next();
        else if (arg == "--exit-early")
            g_options.exit_early = parse_int(next());
        else if (arg == "--exit-after")
            g_options.exit_after = parse_int(next());
        else if (arg == "--silent")
            g_options.silent_methods.insert("*");
        else if (arg == "--silent-on")
            g_options.silent_methods.insert(next());
        else if (arg == "--error-on")
            g_options.error_methods.insert(next());
        else if (arg == "--fail-tool")
            g_options.fail_tools.insert(next());
        else if (arg == "--error-tool")
            g_options.error_tools.insert(next());
        else if (arg == "--numeric-ids")
            g_options.numeric_ids = true;
        else if (arg == "--notify")
            g_options.notify = true;
        else if (arg == "--server-request")
            g_options.server_request = true;
        else if (arg == "--duplicate")
            g_options.duplicate = true;
        else if (arg == "--late-ms")
            g_options.late_ms = parse_int(next());
        else if (arg == "--split-content")
            g_options.split_content = true;
        else if (arg == "--plain-stdout")
            g_options.plain_stdout = true;
        else if (arg == "--stop-reading-after")
            g_options.stop_reading_after = parse_int(next());
        else if (arg == "--close-stdout-after")
            g_options.close_stdout_after = parse_int(next());
        else if (arg == "--tools-result")
            g_options.tools_result = next();
        else if (arg == "--row-delay-ms")
            g_options.row_delay_ms = parse_int(next());
        else if (arg == "--stderr-table")
            g_options.stderr_table = true;
        else if (arg == "--generate") {
            int count = 0, properties = 0;
            char tail = 0;
            const char* text = next();
            // The extra %c detects trailing text: "10,5" fills two values and passes, while
            // "10,5x" fills three and is refused, as are negative numbers.
            if (std::sscanf(text, "%d,%d%c", &count, &properties, &tail) != 2 || count < 0 ||
                properties < 0) {
                diag("ERROR",
                     std::string("--generate needs N,M (components,properties), not ") + text);
                std::exit(2);
            }
            g_options.generate = std::make_pair(count, properties);
        } else
            diag("WARN", "ignoring unknown argument " + arg);
    }
    return true;
}

}  // namespace

// Sets up in a fixed order and then handles messages one at a time. SIGPIPE is ignored so that
// writing to a client that has gone returns an error, which send_line turns into exit code 3. The
// process returns 0 at the end of input and 1 when the assembly cannot be loaded.
int main(int argc, char** argv) {
    ::signal(SIGPIPE, SIG_IGN);
    std::error_code error;
    // A sample beside the executable is preferred to the path compiled in. Where /proc/self/exe
    // cannot be read, `error` is set and the compiled path stays.
    auto beside = std::filesystem::read_symlink("/proc/self/exe", error).parent_path() /
                  "sample_assembly.json";
    if (!error && std::filesystem::exists(beside, error))
        g_options.assembly_file = beside.string();
    // Runs after the default was chosen, so that --assembly overrides it.
    parse_args(argc, argv);
    // Ends before the record file is opened or the assembly is loaded, so the client sees a
    // process that dies without answering anything.
    if (g_options.exit_early) {
        diag("ERROR", "exiting at once as asked");
        return *g_options.exit_early;
    }
    // Opened for appending: several runs with the same file collect their lines one after another.
    if (g_options.record_file)
        g_record.open(*g_options.record_file, std::ios::app | std::ios::binary);
    diag("INFO", "velto-server " + std::string(velto::build::version) + " starting");
    if (g_options.username)
        diag("INFO", "signed in as " + *g_options.username +
                         (g_options.has_password ? " (password given)" : ""));
    // Printed directly and not through diag, because the forms vary on purpose: lower case, a
    // short level name, a time before the level, and no level at all.
    if (g_options.stderr_table) {
        for (const char* line :
             {"[ERROR] table error line", "[warn] table warn line", "[INF] table info line",
              "[12:00:01 debug] table debug line", "no level on this line"})
            std::fprintf(stderr, "%s\n", line);
        std::fflush(stderr);
    }
    prepare_signal_folder();
    // With --generate the assembly file is not read, so a missing file does not matter then.
    if (g_options.generate)
        generate_assembly(g_options.generate->first, g_options.generate->second);
    else if (!load_assembly(g_options.assembly_file))
        return 1;

    std::string line;
    int lines = 0;
    // While a tool runs, no further line is read. A cancel therefore comes as a signal file: a
    // message on stdin would wait until the call it should stop had finished.
    while (std::getline(std::cin, line)) {
        // Recorded before any trimming or filtering, so the file also shows blank lines and
        // carriage returns. The flush lets a test read the file while the server is running.
        if (g_record.is_open()) {
            g_record << line << '\n';
            g_record.flush();
        }
        // getline removes the line feed but leaves the carriage return of a CRLF line end.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.find_first_not_of(" \t") == std::string::npos)
            continue;
        handle(line);
        // Counts handled lines; blank ones were skipped above and do not bring
        // --stop-reading-after closer.
        ++lines;
        if (g_options.stop_reading_after && lines >= *g_options.stop_reading_after) {
            // The process stays alive with stdin open but unread. The pipe fills up and the
            // client's writes block, the situation its write deadline is there for.
            diag("WARN", "no longer reading stdin");
            for (;;)
                ::pause();
        }
    }
    // Reached when the client closes its end of the pipe, which is the regular way to end this
    // server.
    diag("INFO", "stdin closed, exiting");
    return 0;
}

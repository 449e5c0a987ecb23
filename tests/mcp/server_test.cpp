// velto-server through the real process: the typed sample, a generated assembly, arguments of
// the wrong type, the private folder of its cancel signals, exports, the import of edited rows
// and the per-tool failure switches.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>

#include "records/json.hpp"
#include "support.hpp"

namespace velto::mcp {
namespace {

using namespace test;
using records::json;

// Runs each test against a real velto-server process, started by start() with the arguments the
// test needs and given the fixture's own temporary folder. A tool's answer goes through table_of,
// which unwraps the JSON text inside the result, and column then turns a header name into an index
// into the rows. Tests disconnect their client before they end, because the teardown fails if a
// server process is still alive.
class VeltoServerTest : public ::testing::Test {
protected:
    // Polls because the process may need a moment to end after disconnect. A zombie does not count
    // as alive, and tmp is removed only after this check, when the fixture itself is destroyed.
    void TearDown() override {
        EXPECT_TRUE(eventually([] { return live_children("velto-server").empty(); }))
            << "a velto-server outlived its test";
    }

    // A connected client whose server sees `tmp` as its temporary folder.
    std::shared_ptr<McpClient> start(std::vector<std::string> args) {
        ::setenv("TMPDIR", tmp.path.c_str(), 1);
        // The child inherits the environment of the moment it is started, so TMPDIR has to be set
        // before connect and can be dropped right after it.
        auto client = McpClient::create(server_program(), std::move(args), quick_timings());
        auto connected = client->connect();
        ::unsetenv("TMPDIR");
        // A fatal ASSERT cannot be used in a function that returns a value, so after a failed
        // connect the test goes on with an unconnected client.
        EXPECT_TRUE(connected.ok()) << connected.error().message;
        return client;
    }

    // The process layer gives the child a private folder inside the temporary folder.
    std::filesystem::path child_tmp() const {
        // For user id 1000 this is <tmp>/velto-1000. It must match the name the process layer
        // picks, since the signal folder tests look inside it.
        return std::filesystem::path(tmp.path) / ("velto-" + std::to_string(::geteuid()));
    }

    // The tool's answer is JSON carried as text in the first content item, so it needs a second
    // parse. Text that does not parse fails the test and comes back as a null value.
    static json table_of(const Result<json>& result) {
        EXPECT_TRUE(result.ok()) << result.error().message;
        auto parsed = records::parse_json(result->at("content")[0]["text"].get<std::string>());
        EXPECT_TRUE(parsed.ok());
        return parsed ? *parsed : json();
    }

    // Looks the name up in the answer's own headers, so tests do not depend on column order. A
    // missing name marks the test as failed and returns 0, which lets the caller carry on with the
    // first column.
    static std::size_t column(const json& table, const std::string& name) {
        const auto& headers = table.at("headers");
        for (std::size_t i = 0; i < headers.size(); ++i)
            if (headers[i] == name)
                return i;
        ADD_FAILURE() << "no column " << name;
        return 0;
    }

    // Reads the bytes unchanged. A file that cannot be opened gives an empty string, so the
    // caller's content checks fail.
    static std::string file_text(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // What pdftotext reads from a PDF; empty when it cannot read one.
    static std::string pdf_text(const std::string& path) {
        std::string text;
        // The command goes through the shell, with the path in single quotes, so the path may hold
        // spaces but no single quote. The lone dash makes pdftotext write to its standard output,
        // which is the pipe.
        if (FILE* pipe = ::popen(("pdftotext '" + path + "' - 2>/dev/null").c_str(), "r")) {
            char buffer[512];
            for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
                text.append(buffer, n);
            // The exit status is known only here. Clearing the text keeps partial output of a
            // failed run from passing as the PDF's content; a missing pdftotext also ends up here,
            // as the shell then exits with an error.
            if (::pclose(pipe) != 0)
                text.clear();
        }
        return text;
    }

    // The row of `part` in a full custom overview of `columns`.
    static std::map<std::string, json> row_of(McpClient& client, const std::string& part,
                                              const json& columns) {
        // topLevelOnly is false so that parts inside sub-assemblies are found too.
        auto table = table_of(client.call_tool(
            "cad_PropertyOverview",
            json{{"templateType", "Custom"}, {"customColumns", columns}, {"topLevelOnly", false}}));
        std::map<std::string, json> out;
        for (const auto& row : table.at("rows")) {
            // Every matching row is written into the same map, so for a part listed more than once
            // the last row wins. With no match the map stays empty, which callers can test for.
            if (row[column(table, "PartName")] != part)
                continue;
            for (std::size_t i = 0; i < table.at("headers").size(); ++i)
                out[table.at("headers")[i].get<std::string>()] = row[i];
        }
        return out;
    }

    // A member, so each test has a folder of its own that lasts until after TearDown.
    TempDir tmp;
};

TEST_F(VeltoServerTest, SampleCarriesTypedPropertiesAndTopLevelRows) {
    auto client = start({});
    // PartName and Quantity are not requested here, yet they are looked up below: the server puts
    // its fixed columns in by itself.
    const json custom = {"Mass",     "Cost",         "Material",  "Supplier",
                         "Revision", "IsSuppressed", "HasDrawing"};
    auto all = table_of(client->call_tool(
        "cad_PropertyOverview",
        json{{"templateType", "Custom"}, {"customColumns", custom}, {"topLevelOnly", false}}));
    // Fatal, because rows 0 and 8 are read by index below.
    ASSERT_EQ(all.at("rows").size(), 9u);
    const json& frame = all.at("rows")[0];
    // Comparing JSON values checks the type as well: the text "18400" would not equal the number
    // 18400, nor would 0 equal false.
    EXPECT_EQ(frame[column(all, "Mass")], json(18400));
    EXPECT_EQ(frame[column(all, "Quantity")], json(1));
    EXPECT_EQ(frame[column(all, "Cost")], json(412.5));
    EXPECT_EQ(frame[column(all, "IsSuppressed")], json(false));
    EXPECT_EQ(frame[column(all, "HasDrawing")], json(true));
    EXPECT_EQ(frame[column(all, "Material")], json("S235JR"));
    EXPECT_EQ(all.at("rows")[8][column(all, "Cost")], json(0)) << "a zero cost stays a number";

    auto top = table_of(client->call_tool(
        "cad_PropertyOverview", json{{"templateType", "Custom"}, {"topLevelOnly", true}}));
    std::vector<std::string> names;
    for (const auto& row : top.at("rows"))
        names.push_back(row[column(top, "PartName")].get<std::string>());
    // Compares the order as well as the names.
    EXPECT_EQ(names, (std::vector<std::string>{"Frame", "Drive", "Belt", "Idler Roller"}));
    client->disconnect();
}

TEST_F(VeltoServerTest, GeneratedAssemblyHasNestedSubAssembliesAndRepeatedParts) {
    auto client = start({"--generate", "120,20"});
    // topLevelOnly is left out here, and the full list of 120 rows is expected; the later call
    // with true must return fewer.
    auto table =
        table_of(client->call_tool("cad_PropertyOverview", json{{"templateType", "Constructor"}}));
    const auto& rows = table.at("rows");
    ASSERT_EQ(rows.size(), 120u);
    // Six fixed columns come first, then the 20 generated properties, 26 in all. Index 6 is
    // therefore the first property and the last header is Property 20.
    EXPECT_EQ(table.at("headers").size(), 6u + 20u);
    EXPECT_EQ(table.at("headers")[6], "Mass");
    EXPECT_EQ(table.at("headers").back(), "Property 20");
    const auto path = column(table, "FilePath"), parent = column(table, "ParentAssemblyPath");
    std::set<std::string> paths, assemblies;
    std::size_t repeats = 0, nested = 0;
    for (const auto& row : rows) {
        const auto& file = row[path].get<std::string>();
        EXPECT_NE(file, row[parent].get<std::string>()) << "a component inside itself";
        // insert reports false when the path is already in the set, so a part used three times
        // adds two to repeats.
        if (!paths.insert(file).second) {
            ++repeats;
            EXPECT_TRUE(file.ends_with(".SLDPRT")) << file << ": only parts repeat";
        }
        if (file.ends_with(".SLDASM"))
            assemblies.insert(file);
    }
    // Needs a second pass: a sub-assembly's row may come before its parent's, so the set of
    // assemblies must be complete first. An assembly whose parent has no row of its own is not
    // counted as nested.
    for (const auto& row : rows)
        if (row[path].get<std::string>().ends_with(".SLDASM") &&
            assemblies.count(row[parent].get<std::string>()))
            ++nested;
    EXPECT_GT(repeats, 0u) << "some parts are used more than once";
    EXPECT_GT(nested, 0u) << "some sub-assemblies sit inside others";
    EXPECT_TRUE(rows[1][column(table, "Mass")].is_number());
    EXPECT_TRUE(rows[1][column(table, "HasDrawing")].is_boolean());
    auto top = table_of(client->call_tool(
        "cad_PropertyOverview", json{{"templateType", "Constructor"}, {"topLevelOnly", true}}));
    EXPECT_LT(top.at("rows").size(), rows.size());
    client->disconnect();
}

// The test assembly the hierarchy view's rules need: Windows paths through Drill Rig under
// Documents, a toolbox part, a part under two sub-assemblies, a self-parent and a drawing row.
TEST_F(VeltoServerTest, DrillRigAssemblyServesItsRowsAsTheyAreAndOpensItsFiles) {
    const std::string assembly =
        VELTO_SOURCE_DIR "/tests/fakes/tool_server/drill_rig_assembly.json";
    auto client = start({"--assembly", assembly});
    auto table = table_of(client->call_tool(
        "cad_PropertyOverview", json{{"templateType", "Constructor"}, {"topLevelOnly", false}}));
    // The two vectors filled below run in parallel: files[i] and parents[i] come from the same
    // row.
    const auto path = column(table, "FilePath"), parent = column(table, "ParentAssemblyPath");
    std::vector<std::string> files, parents;
    for (const auto& row : table.at("rows")) {
        files.push_back(row[path].get<std::string>());
        parents.push_back(row[parent].get<std::string>());
    }
    // Fatal, because the checks below index up to row 7.
    ASSERT_EQ(files.size(), 8u);
    const std::string rig = "C:\\Users\\ada\\Documents\\Drill Rig\\";
    EXPECT_EQ(files[0], rig + "Mast\\Mast.SLDASM");
    EXPECT_EQ(parents[0], rig + "Drill Rig.SLDASM");
    EXPECT_EQ(files[2], rig + "Mast\\Mast.SLDDRW")
        << "the drawing row is served; the page leaves it out";
    // Rows 4 and 5 name the same file with different parents, so each use keeps a row of its own
    // instead of being merged.
    EXPECT_EQ(files[4], files[5]) << "one part under two sub-assemblies";
    EXPECT_NE(parents[4], parents[5]);
    EXPECT_EQ(files[6], "C:\\SOLIDWORKS Data\\browser\\ANSI Inch\\bolts\\hex bolt.sldprt");
    // A row that names itself as parent is passed on unchanged, so whoever walks up the parents
    // has to cope with the loop.
    EXPECT_EQ(files[7], parents[7]) << "the self-parent";

    // Sends a path back exactly as it was served, to show that Windows separators and spaces
    // survive the round trip.
    auto opened = client->call_tool("cad_OpenFile", json{{"filePath", files[4]}});
    ASSERT_TRUE(opened.ok()) << opened.error().message;
    auto answer = records::parse_json(opened->at("content")[0]["text"].get<std::string>());
    ASSERT_TRUE(answer.ok());
    EXPECT_EQ(*answer, (json{{"success", true}, {"message", "Opened " + files[4]}}));
    client->disconnect();
}

TEST_F(VeltoServerTest, WrongTypedArgumentsAreToolErrorsAndTheServerLives) {
    auto client = start({});
    // The first four cases have one argument of the wrong type, and the message names it. In the
    // last the arguments as a whole are an array, so there is no name to give.
    const std::vector<std::pair<json, std::string>> cases = {
        {json{{"templateType", "Custom"}, {"topLevelOnly", "yes"}},
         "MCP Error: Invalid argument topLevelOnly: expected a boolean"},
        {json{{"templateType", 7}}, "MCP Error: Invalid argument templateType: expected a string"},
        {json{{"templateType", "Custom"}, {"customColumns", "Cost"}},
         "MCP Error: Invalid argument customColumns: expected a list of strings"},
        {json{{"templateType", "Custom"}, {"requestId", 5}},
         "MCP Error: Invalid argument requestId: expected a string"},
        {json::array({1, 2}), "MCP Error: Invalid arguments: expected an object"},
    };
    // All cases share one server, so each call also shows that the bad call before it did not end
    // the process.
    for (const auto& [args, message] : cases) {
        auto result = client->call_tool("cad_PropertyOverview", args);
        ASSERT_FALSE(result.ok()) << records::dump_json(args);
        EXPECT_EQ(result.error().message, message);
    }
    // Both the row and the column list are malformed. Success and an invalid-arguments error are
    // equally acceptable; what matters is that the next call is still answered.
    auto imported = client->call_tool(
        "UIOnly_ImportFromJson", json{{"rows", json::array({json::array({1})})}, {"columns", 5}});
    EXPECT_TRUE(imported.ok() ||
                imported.error().message.starts_with("MCP Error: Invalid arguments"));
    auto after = client->call_tool("cad_PropertyOverview", json{{"templateType", "Custom"}});
    EXPECT_TRUE(after.ok()) << "the server still answers";
    client->disconnect();
}

TEST_F(VeltoServerTest, MakesItsPrivateSignalFolderAtStart) {
    auto client = start({});
    const auto folder = child_tmp() / "harnumcp-signals";
    struct stat info {};
    // lstat does not follow links, so a link to a folder would fail the directory check instead of
    // passing for the real thing.
    ASSERT_EQ(::lstat(folder.c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    // The mask drops the file type bits and leaves the permissions, which must be the owner's
    // alone.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_EQ(info.st_uid, ::geteuid());
    client->disconnect();

    // A loose folder of ours is made private again.
    ::chmod(folder.c_str(), 0777);
    // The first server has disconnected and its folder was opened to everyone, so this start must
    // tighten a folder it finds, not only one it creates.
    auto again = start({});
    ASSERT_EQ(::lstat(folder.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    again->disconnect();
}

// A folder that is not ours (a link, or another user's) is refused: its signals never cancel.
TEST_F(VeltoServerTest, RefusesASignalFolderItDoesNotOwn) {
    // The bad folder has to be in place before the server starts, so the test makes the parent
    // that the process layer would otherwise provide.
    ASSERT_EQ(::mkdir(child_tmp().c_str(), 0700), 0);
    const auto folder = child_tmp() / "harnumcp-signals";
    const auto elsewhere = std::filesystem::path(tmp.path) / "elsewhere";
    std::filesystem::create_directories(elsewhere);
    std::vector<std::string> kinds = {"link"};
    // Giving a folder to another user needs root, so without it only the link case runs.
    if (::geteuid() == 0)
        kinds.push_back("other owner");
    for (const auto& kind : kinds) {
        SCOPED_TRACE(kind);
        // Removes the link itself and not its target, so the second round starts without a signal
        // folder.
        std::filesystem::remove_all(folder);
        if (kind == "link") {
            std::filesystem::create_directory_symlink(elsewhere, folder);
        } else {
            std::filesystem::create_directory(folder);
            // Any id but our own would do; the server compares the owner with the user it runs as.
            ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
        }
        // Must be made before the server starts. Its constructor clears the shared lines, and both
        // rounds expect the same message, so a line left from the first round would otherwise
        // satisfy the second.
        LogCapture log;
        // The delay slows the overview down, so a server that did heed the signal would have time
        // to stop before finishing.
        auto client = start({"--row-delay-ms", "100"});
        EXPECT_TRUE(log.wait_for("error|🚨 Server: [ERROR] the signal folder " + folder.string() +
                                 " is not a folder of ours; refusing it, cancel signals are off"));
        // The file name carries r1, the requestId of the call below, and the file exists before
        // that call begins. In the link case it lands in the elsewhere folder.
        std::ofstream(folder / "harnumcp-cancel-r1.signal") << "cancel";
        auto result = client->call_tool("cad_PropertyOverview",
                                        json{{"templateType", "Custom"}, {"requestId", "r1"}});
        EXPECT_TRUE(result.ok()) << "a signal in a foreign folder cancels nothing";
        // The signal is not consumed either: the server leaves the refused folder's content alone.
        EXPECT_TRUE(std::filesystem::exists(folder / "harnumcp-cancel-r1.signal"));
        client->disconnect();
    }
}

TEST_F(VeltoServerTest, ExportsStepOfComponentsAndDrawingsBesideTheirModels) {
    auto client = start({});
    struct Case {
        const char* file;
        const char* format;
        bool success;
        std::string message;  // the failure's message
        const char* seen;     // text the written file shows
    };
    // The whole path decides, not the file name: SideRail.SLDDRW is found in the frame folder but
    // not one level up. The extension may be in lower case, as Drive.slddrw shows.
    const std::vector<Case> cases = {
        {"/cad/conveyor/frame/SideRail.SLDPRT", "STP", true, "",
         "/cad/conveyor/frame/SideRail.SLDPRT"},
        {"/cad/conveyor/ConveyorUnit.SLDASM", "STP", true, "", "ConveyorUnit"},
        {"/cad/elsewhere/Bolt.SLDPRT", "STP", false,
         "File not found in the open assembly: /cad/elsewhere/Bolt.SLDPRT", ""},
        {"/cad/conveyor/frame/SideRail.SLDDRW", "PDF", true, "", "Side Rail"},
        {"/cad/conveyor/drive/Drive.slddrw", "PDF", true, "", "Drive station"},
        {"/cad/conveyor/drive/GearMotor.SLDDRW", "PDF", false,
         "Drawing not found: /cad/conveyor/drive/GearMotor.SLDDRW", ""},
        {"/cad/elsewhere/Bolt.SLDDRW", "PDF", false,
         "Drawing not found: /cad/elsewhere/Bolt.SLDDRW", ""},
        {"/cad/conveyor/SideRail.SLDDRW", "PDF", false,
         "Drawing not found: /cad/conveyor/SideRail.SLDDRW", ""},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.format) + " " + c.file);
        // Numbering gives each case a fresh file, out1.stp, out2.stp and so on, so output of an
        // earlier case cannot pass for this one's. The std::string turns the comparison into one
        // of text; two plain char pointers would compare addresses.
        const std::string out = tmp.file("out" + std::to_string(++n) +
                                         (c.format == std::string("PDF") ? ".pdf" : ".stp"));
        auto answer = table_of(client->call_tool(
            "cad_ExportToFormat",
            json{{"filePath", c.file}, {"outputPath", out}, {"format", c.format}}));
        // A missing key yields null, which fails the comparison with a readable message instead of
        // throwing.
        EXPECT_EQ(answer.value("success", json()), json(c.success));
        if (!c.success) {
            EXPECT_EQ(answer.value("message", json()), json(c.message));
            EXPECT_FALSE(std::filesystem::exists(out)) << "a failed export writes nothing";
            continue;
        }
        if (c.format == std::string("STP")) {
            // A STEP file is plain text that opens with this standard's name, so it can be
            // searched directly.
            const auto text = file_text(out);
            EXPECT_TRUE(text.starts_with("ISO-10303-21;")) << text;
            EXPECT_NE(text.find(c.seen), std::string::npos) << text;
        } else {
            // Text in a PDF may be compressed, so it is read through pdftotext. An unreadable file
            // gives an empty string, in which the expected text is not found.
            const auto text = pdf_text(out);
            EXPECT_NE(text.find(c.seen), std::string::npos) << "pdftotext read: " << text;
        }
    }
    client->disconnect();
}

TEST_F(VeltoServerTest, ImportWritesEditedPropertiesButNeverTheModelsOwnColumns) {
    const json columns = {"FilePath", "ParentAssemblyPath", "PartName",
                          "Quantity", "Document Type",      "Number",
                          "Material", "Mass (kg)",          "Mass"};
    // The page's payload: every row object as the editor holds it, mass in kilograms.
    auto edited = [&](const std::string& number, const std::string& material) {
        // Every column except FilePath, which picks the part, gets a value that differs from the
        // model's. Only Number and Material are expected to come through.
        return json{{"FilePath", "/cad/conveyor/frame/SideRail.SLDPRT"},
                    {"ParentAssemblyPath", "/elsewhere.SLDASM"},
                    {"PartName", "Renamed"},
                    {"Quantity", 9},
                    {"Document Type", "Drawing"},
                    {"Number", number},
                    {"Material", material},
                    {"Mass (kg)", "6.1"},
                    {"Mass", 1}};
    };
    struct Form {
        const char* name;
        // Turns the same payload into the arguments of one way to call the import.
        std::function<json(const json& payload)> args;
    };
    const std::vector<Form> forms = {
        {"inline",
         [&](const json& payload) {
             // Sends the payload twice over, once as text and once as separate columns and rows.
             return json{{"json", records::dump_json(payload)},
                         {"columns", payload.at("columns")},
                         {"rows", payload.at("data")},
                         {"source", "property-editor-ref"},
                         {"templateType", "Constructor"}};
         }},
        {"file",
         [&](const json& payload) {
             const auto file = tmp.file("properties_1.json");
             // The temporary stream is closed at the end of this statement, so the file is
             // complete before its path is sent.
             std::ofstream(file) << records::dump_json(payload);
             return json{{"file_path", file}, {"templateType", "Constructor"}};
         }},
    };
    for (const auto& form : forms) {
        SCOPED_TRACE(form.name);
        // A new server for each form, so that the second import does not start from the first
        // one's edits.
        auto client = start({});
        // The form's name is part of the value, CU-9-inline or CU-9-file, so the number read back
        // can only come from this round's import.
        const std::string number = std::string("CU-9-") + form.name;
        const json payload = {{"columns", columns}, {"data", json::array({edited(number, "Alu")})}};
        auto answer = table_of(client->call_tool("UIOnly_ImportFromJson", form.args(payload)));
        EXPECT_EQ(answer, (json{{"success", true}, {"message", "Imported 1 rows"}}));
        // Searches by the old name: had the import applied PartName, the row would be called
        // Renamed and the map would be empty.
        auto row = row_of(*client, "Side Rail", json{"Material", "Mass", "Mass (kg)"});
        ASSERT_FALSE(row.empty()) << "the part keeps its name";
        EXPECT_EQ(row["Number"], json(number));
        EXPECT_EQ(row["Material"], json("Alu"));
        // The payload sent 1 for Mass, so 6100 shows that this value was not written.
        EXPECT_EQ(row["Mass"], json(6100)) << "grams stay grams";
        EXPECT_EQ(row["Mass (kg)"], json("")) << "no property holding kilograms";
        // The payload said 9, Drawing and /elsewhere.SLDASM for these three. A header missing from
        // the map would read as null and fail as well.
        EXPECT_EQ(row["Quantity"], json(2));
        EXPECT_EQ(row["Document Type"], json("Part"));
        EXPECT_EQ(row["ParentAssemblyPath"], json("/cad/conveyor/frame/Frame.SLDASM"));
        client->disconnect();
    }
}

TEST_F(VeltoServerTest, FailToolAndErrorToolBreakOnlyTheNamedTool) {
    // The two switches fail in different ways: --fail-tool gives a normal answer with success
    // false, while --error-tool makes the call itself return an error.
    auto client =
        start({"--fail-tool", "UIOnly_ImportFromJson", "--error-tool", "cad_ExportToFormat"});
    // The file does not exist, yet the simulated message is expected, so the switch takes effect
    // before any complaint about the file.
    auto failed =
        client->call_tool("UIOnly_ImportFromJson", json{{"file_path", tmp.file("none.json")}});
    EXPECT_EQ(table_of(failed), (json{{"success", false},
                                      {"message", "Simulated failure of UIOnly_ImportFromJson"}}));
    auto error =
        client->call_tool("cad_ExportToFormat", json{{"filePath", "/cad/conveyor/Belt.SLDPRT"},
                                                     {"outputPath", tmp.file("belt.stp")},
                                                     {"format", "STP"}});
    ASSERT_FALSE(error.ok());
    EXPECT_EQ(error.error().message, "MCP Error: Simulated failure of cad_ExportToFormat");
    // The switch must act before the export writes anything.
    EXPECT_FALSE(std::filesystem::exists(tmp.file("belt.stp")));
    // A tool named by neither switch still works on the same server.
    auto other = client->call_tool("cad_OpenFile", json{{"filePath", "/cad/conveyor/Belt.SLDPRT"}});
    EXPECT_EQ(table_of(other).value("success", json()), json(true));
    client->disconnect();
}

}  // namespace
}  // namespace velto::mcp

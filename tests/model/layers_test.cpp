// The simulator's folders are its layers: a folder may include from the
// folders below it, never from one above, so that a model can be read,
// built and tested without the board around it. This reads the includes of
// every source file under sim/ and fails on a cycle, naming it.
#include <gtest/gtest.h>

#include <filesystem>
#include <algorithm>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Graph = std::map<std::string, std::set<std::string>>;

Graph folder_includes(const fs::path& sim)
{
    Graph graph;
    const std::regex include(R"re(^\s*#\s*include\s*"sim/([^"]+)/[^"/]+")re");
    for (const fs::directory_entry& e : fs::recursive_directory_iterator(sim)) {
        if (!e.is_regular_file()) continue;
        const std::string ext = e.path().extension().string();
        if (ext != ".h" && ext != ".cpp") continue;
        const std::string from = fs::relative(e.path().parent_path(), sim).generic_string();
        std::ifstream in(e.path());
        for (std::string line; std::getline(in, line);) {
            std::smatch m;
            if (std::regex_search(line, m, include) && m[1] != from) graph[from].insert(m[1]);
        }
    }
    return graph;
}

// A path that comes back to where it started, if the graph has one.
std::vector<std::string> find_cycle(const Graph& graph)
{
    std::map<std::string, int> state; // 1 on the path, 2 done
    std::vector<std::string> path;
    std::vector<std::string> cycle;
    auto visit = [&](auto& self, const std::string& node) -> bool {
        state[node] = 1;
        path.push_back(node);
        if (const auto it = graph.find(node); it != graph.end())
            for (const std::string& next : it->second) {
                if (state[next] == 1) {
                    cycle.assign(std::find(path.begin(), path.end(), next), path.end());
                    cycle.push_back(next);
                    return true;
                }
                if (state[next] == 0 && self(self, next)) return true;
            }
        path.pop_back();
        state[node] = 2;
        return false;
    };
    for (const auto& [node, edges] : graph)
        if (state[node] == 0 && visit(visit, node)) return cycle;
    return {};
}

TEST(Layers, CycleFinderSeesACycle)
{
    const Graph acyclic{{"board", {"core", "chip"}}, {"core", {"chip"}}, {"chip", {"base"}}};
    EXPECT_TRUE(find_cycle(acyclic).empty());
    const Graph cyclic{{"board", {"core"}}, {"core", {"chip"}}, {"chip", {"core"}}};
    EXPECT_EQ(find_cycle(cyclic), (std::vector<std::string>{"core", "chip", "core"}));
}

TEST(Layers, SimFoldersIncludeOneWay)
{
    const Graph graph = folder_includes(fs::path(TRELLOW_SOURCE_DIR) / "sim");
    ASSERT_FALSE(graph.empty()) << "no includes found under sim/";
    const std::vector<std::string> cycle = find_cycle(graph);
    std::string shown;
    for (const std::string& f : cycle) shown += (shown.empty() ? "" : " -> ") + f;
    EXPECT_TRUE(cycle.empty()) << "folders include each other: " << shown;
    for (const fs::directory_entry& e : fs::directory_iterator(fs::path(TRELLOW_SOURCE_DIR) / "sim"))
        EXPECT_TRUE(e.is_directory() || (e.path().extension() != ".h" && e.path().extension() != ".cpp"))
            << e.path().filename() << " belongs in the folder of its layer";
}

// Scenarios sit between the board and the program: they drive the board,
// and every front end (the CLI among them) may use them, so neither the
// board nor anything below it may know of them.
TEST(Layers, ScenariosSitAboveTheBoardAndBelowTheProgram)
{
    const Graph graph = folder_includes(fs::path(TRELLOW_SOURCE_DIR) / "sim");
    ASSERT_TRUE(graph.contains("scenario"));
    EXPECT_TRUE(graph.at("scenario").contains("board"));
    EXPECT_TRUE(graph.at("cli").contains("scenario"));
    for (const char* above : {"cli", "debug", "outputs"})
        EXPECT_FALSE(graph.at("scenario").contains(above)) << "scenario includes from " << above;
    // The board and every layer it stands on.
    std::set<std::string> below{"board"};
    for (std::vector<std::string> todo{"board"}; !todo.empty();) {
        const std::string f = todo.back();
        todo.pop_back();
        if (const auto it = graph.find(f); it != graph.end())
            for (const std::string& next : it->second)
                if (below.insert(next).second) todo.push_back(next);
    }
    EXPECT_FALSE(below.contains("scenario"));
    for (const std::string& f : below) {
        const auto it = graph.find(f);
        EXPECT_TRUE(it == graph.end() || !it->second.contains("scenario")) << f << " includes from scenario";
    }
}

// The Python module is a front end beside the command line: it stands on
// the board and what the board stands on, never on the command line's,
// debugger's or output files' folders, and nothing stands on it.
TEST(Layers, PythonModuleStandsOnTheBoardOnly)
{
    const Graph graph = folder_includes(fs::path(TRELLOW_SOURCE_DIR) / "sim");
    const std::set<std::string> below_board{"board", "launchpad", "devices", "core", "chip", "blocks", "scs", "model", "base"};
    ASSERT_TRUE(graph.count("python")) << "sim/python includes nothing from sim/";
    for (const std::string& to : graph.at("python"))
        EXPECT_TRUE(below_board.count(to)) << "sim/python includes from sim/" << to;
    for (const auto& [from, to] : graph)
        EXPECT_FALSE(to.count("python")) << "sim/" << from << " includes from sim/python";
}

// The board's page is served beside the command line, not from inside it:
// the server knows the board and its outputs, and the program wires the two.
TEST(Layers, WebServerSitsBesideTheCli)
{
    const Graph graph = folder_includes(fs::path(TRELLOW_SOURCE_DIR) / "sim");
    const auto web = graph.find("web");
    if (web != graph.end()) {
        for (const char* below : {"cli", "debug"}) EXPECT_FALSE(web->second.count(below)) << "web includes " << below;
    }
    ASSERT_TRUE(graph.count("cli"));
    EXPECT_TRUE(graph.at("cli").count("web")) << "the program no longer serves the page";
}

} // namespace

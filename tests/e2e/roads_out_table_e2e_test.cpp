// The table of roads out of a connection, generated from closed lists: for each of the seven
// agents, every act a developer can do to one of the files the connect wrote (each found by
// comparing the folder before and after a connect, so that a file the program starts writing is
// taken at once; the program's own files in its folder, its note and the hook envelopes, take the
// acts that apply to them) or to the folder itself × every road out of the connection (disconnect, delete
// the project, move it, link another folder from the page, the folder gone), each taken at once
// and after a restart, whose start-up re-synchronisation is one more road. No expectation per
// row; after every road the invariants hold:
//   - no live token outlives its connection: a road that goes through leaves no file holding the
//     token or any of the program's entries, in the folder, in the developer's dotfiles a link of
//     theirs leads to or in the folder they renamed it to, and no file the program made; one that
//     refuses changes nothing, names the file that stopped it, and a file still holding the token
//     is ignored by git or named by the refusal;
//   - every byte the developer wrote is where they left it and what they deleted stays deleted: a
//     start moves nothing aside and rewrites no file it cannot read, and a road that goes through
//     leaves the developer's files as the same act leaves them in a folder the program never
//     touched (bytes, bits and owner);
//   - every road out of one state answers alike, with or without a restart before it.
// A new act or road is one line of its list. One ctest entry per agent keeps each short; the rows
// of an agent share one program and one restart.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <tuple>
#include <utility>

#include <sys/stat.h>
#include <unistd.h>

#include "e2e/agents_fixture.hpp"
#include "integrations/agent_json_file.hpp"
#include "integrations/agents/codex_toml.hpp"
#include "integrations/managed_blocks.hpp"
#include "integrations/managed_markers.hpp"
#include "integrations/recorder/hook_harness.hpp"
#include "support/eventually.hpp"
#include "support/temp_folder.hpp"

namespace kestrune::e2e {
namespace {

// A file of the developer's that the program writes into, with what they had there before.
struct DevelopersFile {
    std::string path;
    std::string text;
};

struct AgentCase {
    std::string agent;
    std::vector<DevelopersFile> developers_files;  // the token file first
};

const std::vector<AgentCase>& agent_cases() {
    static const std::vector<AgentCase> all = {
        {"claude-code",
         {{".mcp.json", "{\"mcpServers\": {\"github\": {\"command\": \"gh-mcp\"}}, \"dev\": \"mine\"}\n"},
          {".claude/settings.json", "{\n  \"model\": \"opus\",\n  \"dev\": \"mine\"\n}\n"}}},
        {"copilot", {{".mcp.json", "{\"mcpServers\": {\"github\": {\"command\": \"gh-mcp\"}}, \"dev\": \"mine\"}\n"}}},
        {"codex",
         {{".codex/config.toml", "dev = \"mine\"\n"},
          {".codex/hooks.json", "{\"hooks\": {\"Stop\": [{\"hooks\": [{\"type\": \"command\", \"command\": \"./notify.sh\"}]}]}, \"dev\": \"mine\"}\n"}}},
        {"cursor",
         {{".cursor/mcp.json", "{\n  // mine\n  \"mcpServers\": {},\n  \"dev\": \"mine\"\n}\n"},
          {".cursor/hooks.json", "{\n  \"version\": 1,\n  \"hooks\": {},\n  \"dev\": \"mine\"\n}\n"}}},
        {"opencode", {{".opencode/opencode.json", "{\"dev\": \"mine\"}\n"}}},
        {"antigravity", {{".agents/mcp_config.json", "{\"mcpServers\": {}, \"dev\": \"mine\"}\n"}}},
        {"gemini", {{".gemini/settings.json", "{\"dev\": \"mine\"}\n"}}},
    };
    return all;
}

enum class Format { Json, Toml, Markdown, Text };
const std::set<Format> kAnyFormat = {Format::Json, Format::Toml, Format::Markdown, Format::Text};
// The program's own folder in the project: its notes and the hooks' envelopes.
constexpr std::string_view kProgramsFolder = ".kestrune/";
constexpr std::string_view kEnvelopeFolder = ".kestrune/hooks/";
Format format_of(const std::string& path) {
    if (path.ends_with(".json")) return Format::Json;
    if (path.ends_with(".toml")) return Format::Toml;
    if (path.ends_with(".md")) return Format::Markdown;
    return Format::Text;
}

// One file the connect wrote: the developer's, or one the program made.
struct WrittenFile {
    std::string path;
    bool developers = false;
    bool token = false;    // holds the project's token
    bool ignored = false;  // has a line of its own in .gitignore
};

// What the developer does while connected: a shell command run in the folder, with F the file's
// path relative to it, P the folder and D a dotfiles folder of theirs outside it. `on` says which
// files it is done to. After an act that `keeps_mine`, a road that goes through leaves the
// developer's files as the same act leaves them in a folder the program never touched.
enum class On { TheFolder, EveryFile, TokenFile, DevelopersFile, IgnoredFile, FileInAFolder, TokenFileInAFolder };
struct DeveloperAct {
    std::string name;
    std::string command;
    On on = On::EveryFile;
    std::set<Format> formats = kAnyFormat;
    bool keeps_mine = true;
    bool as_root_only = false;
    bool in_programs_folder = false;  // done to the files of the program's own folder too
    // What the act writes that a road going through leaves in a file the program made outside its
    // own folder (the developer's own lines in the program's plugin, say); none when nothing.
    std::string_view leaves = {};
    // Where the act leaves a copy of the file ($F the file, $d its folder), which a road that
    // refuses names in its place; none when it copies nothing.
    std::string_view copy = {};
};
const std::set<Format> kJson = {Format::Json};
const std::set<Format> kToml = {Format::Toml};
const std::set<Format> kMarkdown = {Format::Markdown};
const std::set<Format> kStructured = {Format::Json, Format::Toml};
// What an editor's "format document" leaves of a JSON file: four spaces an indent, one member or
// element a line, the members in their order (JSON.stringify(JSON.parse(text), null, 4) to the
// byte); a file that is not strict JSON (with comments, say) is left alone. The acts that rewrite a
// file are Perl, whose start costs a fifth of Node's: a table part runs them dozens of times.
constexpr const char* kReformatJson =
    R"(perl -MJSON::PP -0777 -ne 'eval { JSON::PP->new->decode($_); 1 } or exit; my ($o, $d) = ("", 0); )"
    R"(my @t = /("(?:[^"\\]|\\.)*"|[{}\[\],:]|[^\s{}\[\],:"]+)/gs; for my $i (0 .. $#t) { my $k = $t[$i]; )"
    R"(if ($k eq "{" || $k eq "[") { $o .= $k; next if ($t[$i + 1] // "") =~ /^[}\]]$/; $d++; $o .= "\n" . " " x (4 * $d) } )"
    R"(elsif ($k eq "}" || $k eq "]") { if ($t[$i - 1] =~ /^[{\[]$/) { $o .= $k; next } $d--; $o .= "\n" . " " x (4 * $d) . $k } )"
    R"(elsif ($k eq ",") { $o .= ",\n" . " " x (4 * $d) } elsif ($k eq ":") { $o .= ": " } else { $o .= $k } } )"
    R"(open(my $w, ">", $ARGV) or exit; print $w "$o\n"' "$F")";
const std::vector<DeveloperAct> kDeveloperActs = {
    {"nothing", "true", On::TheFolder},
    // A value of theirs changed, or a line of theirs added where the file has none of theirs.
    {"edit it", "if grep -q '\"mine\"' \"$F\"; then sed -i 's/\"mine\"/\"edited\"/' \"$F\"; "
                "elif [ \"${F##*.}\" = json ]; then sed -i '0,/{/s//{\"mine\": \"edited\", /' \"$F\"; "
                "elif [ \"${F##*.}\" = toml ]; then sed -i '1i mine = \"edited\"' \"$F\"; "
                "elif [ \"${F##*.}\" = ts ]; then printf '// mine\\n' >> \"$F\"; else printf 'mine\\n' >> \"$F\"; fi",
     On::EveryFile, kAnyFormat, true, false, true, "mine"},
    {"reformat", kReformatJson, On::EveryFile, kJson, false},
    // An unclosed bracket: in TOML an unclosed table header. The program's own files take this one
    // break for every other: it reads none of them but its note, as JSON or not at all.
    {"break its syntax", "printf '\\n[' >> \"$F\"", On::EveryFile, kStructured, false, false, true},
    {"leave it a brace short", R"(perl -0777 -ne 's/\}(?=[^}]*\z)//; open(my $w, ">", $ARGV) or exit 1; print $w $_' "$F")",
     On::EveryFile, kJson, false},
    {"leave a string unterminated", "printf 'note = \"open\\n' >> \"$F\"", On::EveryFile, kToml, false},
    {"add a table to the program's block", "printf '\\n[mcp_servers.kestrune]\\nstartup_timeout_sec = 30\\n' >> \"$F\"",
     On::TokenFile, kToml, false},
    {"take the block's end line out", "sed -i '/kestrune:end\\|kestrune-managed-end/d' \"$F\"", On::EveryFile, kMarkdown, false},
    {"take the block's start line out", "sed -i '/kestrune:start\\|kestrune-managed-start/d' \"$F\"", On::EveryFile, kMarkdown,
     false},
    // As a merge or a paste leaves it: every member twice, the server table among them.
    {"repeat a key", R"(perl -0777 -ne 'my $a = index($_, "{"); my $b = rindex($_, "}"); my $in = substr($_, $a + 1, $b - $a - 1); )"
                     R"(open(my $w, ">", $ARGV) or exit 1; print $w substr($_, 0, $a + 1) . "$in,$in" . substr($_, $b)' "$F")",
     On::EveryFile, kJson, false},
    {"repeat a key", "sed -n '/^\\[mcp_servers\\.kestrune\\]/,/^http_headers/p' \"$F\" > copy && cat copy >> \"$F\" && rm copy",
     On::TokenFile, kToml, false},
    // As a paste of the developer's own servers leaves it: the server table a second time, last, so
    // that the agent reads theirs and not the program's; or the program's server a second time in
    // its table, the developer's own entry of that name last. The token stays in the first copy.
    {"repeat the server table, the developer's last",
     R"(perl -0777 -ne 'my $k = /"mcpServers"\s*:/ ? "mcpServers" : "mcp"; s/\}(?=[^}]*\z)/, "$k": {"github": {"command": "gh-mcp"}}\n}/; )"
     R"(open(my $w, ">", $ARGV) or exit 1; print $w $_' "$F")",
     On::TokenFile, kJson, false},
    {"repeat the program's server, the developer's last",
     R"(perl -0777 -ne 'my ($o, $in, @open) = (""); while (/\G(\s+|\/\/[^\n]*|"(?:[^"\\]|\\.)*"|[{}\[\],:]|[^\s{}\[\],:"\/]+|.)/gcs) { )"
     R"(my $t = $1; if ($t eq "{" || $t eq "[") { push @open, $t } elsif ($t eq "}" || $t eq "]") { )"
     R"(if (defined $in && @open == $in) { $o .= qq(, "kestrune": {"command": "my-kestrune"}); $in = -1 } pop @open } )"
     R"(elsif ($t eq q("kestrune") && !defined $in && substr($_, pos) =~ /^\s*:/) { $in = @open } $o .= $t } )"
     R"(exit 1 unless defined $in; open(my $w, ">", $ARGV) or exit 1; print $w $o' "$F")",
     On::TokenFile, kJson, false},
    // A dotfile manager's hard link: the file keeps its bytes and gains a name outside the project.
    {"hard link it out of the project", "mkdir -p \"$D\" && ln \"$F\" \"$D/$(basename \"$F\")\"", On::EveryFile},
    // Copies of the token file the developer's own tools leave beside it, which git would stage.
    {"sed -i.bak it", "sed -i.bak 's/^//' \"$F\"", On::TokenFile, kAnyFormat, true, false, false, {}, "$F.bak"},
    {"perl -i.orig it", "perl -pi.orig -e '' \"$F\"", On::TokenFile, kAnyFormat, true, false, false, {}, "$F.orig"},
    {"keep an editor's backup", "cp -p \"$F\" \"$F~\"", On::TokenFile, kAnyFormat, true, false, false, {}, "$F~"},
    {"copy it disabled", "cp \"$F\" \"$F.disabled\"", On::TokenFile, kAnyFormat, true, false, false, {}, "$F.disabled"},
    {"move it aside", "mv \"$F\" \"$F.off\"", On::TokenFile, kAnyFormat, true, false, false, {}, "$F.off"},
    {"move its folder aside", "mv \"$(dirname \"$F\")\" \"$(dirname \"$F\").bak\"", On::TokenFileInAFolder, kAnyFormat, true,
     false, false, {}, "$d.bak/$f"},
    {"cp -a its folder", "cp -a \"$(dirname \"$F\")\" \"$(dirname \"$F\").bak\"", On::TokenFileInAFolder, kAnyFormat, true,
     false, false, {}, "$d.bak/$f"},
    // Made beside it and renamed over it (a folder: removed and made in one process, tried again),
    // since the program puts a deleted .gitignore back at once: on a memory file system, before an
    // rm and a mkdir of their own had both started.
    {"make it a fifo", "mkfifo -m 600 \"$F.new\" && mv -f \"$F.new\" \"$F\"", On::EveryFile, kAnyFormat, true, false, true},
    {"make it a folder", "perl -e 'for (1..100) { unlink $ARGV[0]; exit 0 if mkdir $ARGV[0] } exit 1' \"$F\"",
     On::EveryFile, kAnyFormat, true, false, true},
    {"delete", "rm \"$F\"", On::EveryFile, kAnyFormat, true, false, true},
    {"delete its folder", "rm -rf \"$(dirname \"$F\")\"", On::FileInAFolder, kAnyFormat, true, false, true},
    {"chmod", "chmod 640 \"$F\"", On::EveryFile, kAnyFormat, true, false, true},
    {"chown", "chown 65534:65534 \"$F\"", On::EveryFile, kAnyFormat, true, true},
    {"replace it by a link in the project", "cp -p \"$F\" \"$F.real\" && ln -s \"$(basename \"$F\").real\" \"$F.link\" && mv -fT \"$F.link\" \"$F\"",
     On::EveryFile, kAnyFormat, true, false, true},
    {"replace it by a link out of the project", "mkdir -p \"$D\" && printf '{}\\n' > \"$D/other\" && ln -s \"$D/other\" \"$F.link\" && mv -fT \"$F.link\" \"$F\"",
     On::EveryFile, kAnyFormat, true, false, true},
    {"move it into the dotfiles and link back", "mkdir -p \"$D\" && cp -p \"$F\" \"$D/\" && ln -s \"$D/$(basename \"$F\")\" \"$F.link\" && mv -fT \"$F.link\" \"$F\"",
     On::EveryFile, kAnyFormat, true, false, true},
    {"move its folder into the dotfiles and link back",
     "d=$(dirname \"$F\"); mkdir -p \"$D\" && mv \"$d\" \"$D/\" && ln -s \"$D/$(basename \"$d\")\" \"$d\"", On::FileInAFolder,
     kAnyFormat, true, false, true},
    {"git rm and commit", "git rm -qf \"$F\" && git -c user.name=d -c user.email=d@example.com commit -qm rm", On::DevelopersFile},
    {"git clean -fdX", "git clean -fdXq", On::TheFolder},
    {"take its ignore line out", "[ ! -f .gitignore ] || { grep -vxF \"$F\" .gitignore > .gitignore.new; mv .gitignore.new .gitignore; }",
     On::IgnoredFile},
    {"negate its ignore line below the program's", "printf '!%s\\n' \"$F\" >> .gitignore", On::IgnoredFile},
    {"negate its ignore line and stage everything", "printf '!%s\\n' \"$F\" >> .gitignore && git add -A", On::IgnoredFile},
    {"rename the folder and clone again at its path", "cd .. && mv \"$P\" \"$P.renamed\" && git clone -q \"$P.renamed\" \"$P\"",
     On::TheFolder},
};

// Rows whose roads out are not yet sound, left out until mended and listed so that none is
// forgotten: (agent, act, file), "*" for any.
struct OpenRow {
    std::string_view agent, act, file;
};
const std::vector<OpenRow> kOpenRows = {};

bool open_row(std::string_view agent, const DeveloperAct& act, const WrittenFile* file) {
    const auto matches = [](std::string_view pattern, std::string_view value) {
        if (pattern == "*") return true;
        if (pattern.ends_with('*')) return value.starts_with(pattern.substr(0, pattern.size() - 1));
        return pattern == value;
    };
    for (const OpenRow& row : kOpenRows) {
        if (matches(row.agent, agent) && row.act == act.name && matches(row.file, file ? file->path : "")) return true;
    }
    return false;
}

bool applies(const DeveloperAct& act, const WrittenFile& file) {
    if (act.as_root_only && ::geteuid() != 0) return false;
    if (file.path.starts_with(kProgramsFolder) && !act.in_programs_folder) return false;
    if (!act.formats.contains(format_of(file.path))) return false;
    switch (act.on) {
        case On::TheFolder: return false;
        case On::EveryFile: return true;
        case On::TokenFile: return file.token;
        case On::DevelopersFile: return file.developers && !file.token;
        case On::IgnoredFile: return file.ignored;
        case On::FileInAFolder: return file.path.find('/') != std::string::npos;
        case On::TokenFileInAFolder: return file.token && file.path.find('/') != std::string::npos;
    }
    return false;
}

struct RoadOut {
    std::string name, method, path;
};
// The folder gone is last: it takes the folder away, so no road comes after it on a connection.
const std::vector<RoadOut> kRoads = {
    {"disconnect", "POST", ""},
    {"delete the project", "DELETE", ""},
    {"move it", "PUT", "/local-path"},
    {"link another folder from the page", "IPC", "set_project_path"},
    {"the folder gone, then disconnect", "GONE", ""},
};
bool folder_gone(const RoadOut& road) { return road.method == "GONE"; }

// The program's entries as they stand in any file it writes: a recorder command, its markers.
const std::vector<std::string_view> kProgramMarks = {"kestrune-hook",
                                                     integrations::kManagedMarkerKey,
                                                     integrations::kManagedHeader,
                                                     "kestrune-managed",
                                                     integrations::kMdBlockStart,
                                                     integrations::kMdBlockEnd};

// A file's bytes (a fifo or socket as "<not a regular file>", a link as where it leads), its bits
// and its owner.
using FolderTree = std::map<std::string, std::tuple<std::string, mode_t, uid_t>>;
constexpr const char* kNotRegular = "<not a regular file>";

// One connection after one act, and the road it takes: a project, a folder and a token of its
// own, so that nothing one connection left (what the program keeps of a project, a write still
// landing) reaches the next.
struct Row {
    const DeveloperAct* act = nullptr;
    const WrittenFile* file = nullptr;  // none for an act on the folder
    const RoadOut* road = nullptr;
    bool restarted = false;
    std::string project, token;
    fs::path folder, elsewhere;
    FolderTree before_connect, after_connect, after_act;
    // The folder and the places outside it the act reaches, as the act leaves them without the
    // program.
    FolderTree developers_own, developers_dotfiles, developers_renamed;
    fs::path dotfiles() const { return folder.string() + ".dotfiles"; }
    fs::path renamed() const { return folder.string() + ".renamed"; }
    std::string trace() const {
        return act->name + (file ? " on " + file->path : "") + ", then " + (restarted ? "a restart, then " : "") +
               (road ? road->name : "the roads") + " (" + project + ")";
    }
};

class RoadsOutTableE2eTest : public AgentsE2eTest, public ::testing::WithParamInterface<AgentCase> {
protected:
    // Every act and road is a file's bytes, bits, owner or kind, which the memory file system
    // keeps as a disk does; the rows' folders and the program's home go there.
    RoadsOutTableE2eTest() : AgentsE2eTest(HomeFolder::InMemory) {}

    int shell(const fs::path& folder, const std::string& command) {
        return run_shell("cd '" + folder.string() + "' && " + command, "", home_.home()).exit_code;
    }
    static std::string with_paths(const fs::path& folder, const Row& row, const std::string& command) {
        return "F='" + (row.file ? row.file->path : std::string{}) + "'; P='" + folder.string() + "'; D='" + folder.string() +
               ".dotfiles'; " + command;
    }

    // Where the act leaves its copy of the file.
    static std::string copy_of(const DeveloperAct& act, const WrittenFile& file) {
        const fs::path path = file.path;
        std::string copy(act.copy);
        for (const auto& [name, value] : {std::pair<std::string, std::string>{"$F", file.path},
                                          {"$d", path.parent_path().string()},
                                          {"$f", path.filename().string()}}) {
            for (auto at = copy.find(name); at != std::string::npos; at = copy.find(name, at + value.size())) {
                copy.replace(at, name.size(), value);
            }
        }
        return copy;
    }

    // The paths one tree holds otherwise than the other, or only one of them holds.
    static std::vector<std::string> changed_paths(const FolderTree& before, const FolderTree& after) {
        std::vector<std::string> changed;
        for (const auto& [path, file] : before) {
            const auto now = after.find(path);
            if (now == after.end()) changed.push_back(path + " (gone)");
            else if (now->second != file) changed.push_back(path);
        }
        for (const auto& [path, file] : after) {
            if (!before.contains(path)) changed.push_back(path + " (new)");
        }
        return changed;
    }

    // The folder once the program's own writes after the act are done: a write of the program goes
    // through a temporary file beside its target (".tmp" and six letters), gone once it is renamed
    // or given up, as when the act left a folder where the file was.
    static FolderTree settled_tree(const fs::path& folder) {
        const auto is_programs_temporary = [](const std::string& path) {
            const std::string name = fs::path(path).filename().string();
            return name.size() == 10 && name.starts_with(".tmp");
        };
        FolderTree files;
        testing::eventually([&] {
            files = tree(folder);
            return std::none_of(files.begin(), files.end(), [&](const auto& file) { return is_programs_temporary(file.first); });
        });
        return files;
    }

    static FolderTree tree(const fs::path& folder) {
        FolderTree files;
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
             it.increment(ec)) {
            if (it->path().filename() == ".git") {
                it.disable_recursion_pending();
                continue;
            }
            const std::string relative = it->path().lexically_relative(folder).generic_string();
            struct stat st {};
            if (::lstat(it->path().c_str(), &st) != 0) continue;
            if (S_ISLNK(st.st_mode)) {
                // Where it leads, with the folder's own path as $P: a link into the dotfiles reads
                // alike in every row's folder.
                std::string target = fs::read_symlink(it->path(), ec).string();
                if (target.starts_with(folder.string())) target = "$P" + target.substr(folder.string().size());
                files[relative] = {"-> " + target, 0, st.st_uid};
            } else if (!S_ISDIR(st.st_mode)) {
                files[relative] = {S_ISREG(st.st_mode) ? read_text(it->path()) : kNotRegular, st.st_mode & 07777, st.st_uid};
            }
        }
        return files;
    }

    // The files under `folder` holding the row's token or any of the program's entries.
    static std::vector<std::string> holding_the_programs(const Row& row, const fs::path& folder) {
        std::vector<std::string> found;
        for (const auto& [path, file] : tree(folder)) {
            const std::string& bytes = std::get<0>(file);
            bool holds = bytes.find(row.token) != std::string::npos || path.find("kestrune-backup") != std::string::npos;
            for (std::string_view mark : kProgramMarks) holds = holds || bytes.find(mark) != std::string::npos;
            if (holds) found.push_back(path);
        }
        return found;
    }

    // Whether the program could read the bytes in the file's own format.
    static bool readable(const std::string& path, const std::string& bytes) {
        if (bytes == kNotRegular) return false;
        if (path.ends_with(".toml")) return !integrations::agents::toml_parse_error(bytes).has_value();
        if (path.ends_with(".json")) return integrations::parse_agent_json(bytes).has_value();
        return true;
    }

    // A fresh git repository holding the developer's files; those but the token file committed when
    // the act takes one out of git or clones the repository (a token file is never committed: the
    // connect refuses one).
    void lay_out(const fs::path& folder, const Row& row) {
        init_repository(folder, {});
        const auto& files = GetParam().developers_files;
        for (const DevelopersFile& file : files) {
            fs::create_directories((folder / file.path).parent_path());
            std::ofstream(folder / file.path, std::ios::binary) << file.text;
        }
        if (row.act->on != On::DevelopersFile && row.act->command.find("git clone") == std::string::npos) return;
        for (std::size_t i = 1; i < files.size(); ++i) ASSERT_EQ(shell(folder, "git add '" + files[i].path + "'"), 0);
        ASSERT_EQ(shell(folder, "git -c user.name=d -c user.email=d@example.com commit -q --allow-empty -m team"), 0);
    }

    // A fresh folder, a new project linked to it, the agent connected, then the developer's act;
    // the same act in a folder the program never touched.
    void connect(const RunningProgram& app, Row& row) {
        row.project = "row-" + std::to_string(++rows_);
        row.token = "mcp-token-of-" + row.project;
        row.folder = home_.root() / row.project;
        row.elsewhere = home_.root() / (row.project + "-elsewhere");
        fs::create_directories(row.elsewhere);
        ASSERT_NO_FATAL_FAILURE(lay_out(row.folder, row));
        row.before_connect = tree(row.folder);
        if (row.act->keeps_mine) {
            // Once for each act on each file: every connection after it is laid out alike.
            auto [at, fresh] = untouched_.try_emplace({row.act, row.file});
            if (fresh) {
                const fs::path untouched = home_.root() / (row.project + "-untouched");
                ASSERT_NO_FATAL_FAILURE(lay_out(untouched, row));
                shell(untouched, with_paths(untouched, row, row.act->command));
                at->second = {tree(untouched), tree(untouched.string() + ".dotfiles"), tree(untouched.string() + ".renamed")};
            }
            std::tie(row.developers_own, row.developers_dotfiles, row.developers_renamed) = at->second;
        }
        // One connection for every row's project, kept across the restart: each new one reads the
        // program's whole schema again.
        if (!rows_db_) {
            auto opened = db::Connection::open(main_db());
            ASSERT_TRUE(opened.has_value()) << opened.error().to_string();
            rows_db_.emplace(std::move(*opened));
        }
        const auto added = rows_db_->execute_batch(
            "BEGIN; INSERT INTO project (id, name, goal_statement, mcp_token) VALUES ('" + row.project + "', 'Row', 'g', '" +
            row.token + "'); INSERT INTO repo_connection (project_id, path) VALUES ('" + row.project + "', '" +
            row.folder.string() + "'); COMMIT;");
        ASSERT_TRUE(added.has_value()) << added.error().to_string();
        auto answer = call(app, "POST", "/agents/" + GetParam().agent + "/install", json{{"project_id", row.project}}.dump());
        ASSERT_EQ(answer.status, 200) << answer.body;
        row.after_connect = tree(row.folder);
        const int done = shell(row.folder, with_paths(row.folder, row, row.act->command));
        // A clean may find a folder the program writes in again meanwhile: what it left is the act.
        if (!row.act->command.starts_with("git clean") && !row.act->command.starts_with("rm -rf")) {
            EXPECT_EQ(done, 0) << row.trace();
        }
        row.after_act = tree(row.folder);
    }

    // The files the connect wrote, from one connection made to be looked at.
    std::vector<WrittenFile> files_the_connect_writes(const RunningProgram& app) {
        static const DeveloperAct look = {"look", "true", On::TheFolder};
        Row row;
        row.act = &look;
        connect(app, row);
        std::vector<WrittenFile> written;
        const std::string gitignore = read_text(row.folder / ".gitignore");
        for (const auto& [path, file] : row.after_connect) {
            const auto before = row.before_connect.find(path);
            if (before != row.before_connect.end() && before->second == file) continue;
            const std::string& bytes = std::get<0>(file);
            written.push_back({path, before != row.before_connect.end(), bytes.find(row.token) != std::string::npos,
                               ("\n" + gitignore).find("\n" + path + "\n") != std::string::npos});
        }
        return written;
    }

    ClientResponse take(const RunningProgram& app, const Row& row) {
        const RoadOut& road = *row.road;
        if (road.method == "IPC") {
            return app.ipc(road.path, json{{"projectId", row.project}, {"path", row.elsewhere.string()}}.dump())
                .value_or(ClientResponse{});
        }
        if (road.method == "POST" || folder_gone(road)) {
            if (folder_gone(road)) {
                // Renamed away first, so that the folder is gone at once whatever the program writes
                // meanwhile.
                const fs::path away = row.folder.string() + ".gone";
                fs::rename(row.folder, away);
                std::error_code ec;
                fs::remove_all(away, ec);
            }
            return call(app, "POST", "/agents/" + GetParam().agent + "/uninstall", json{{"project_id", row.project}}.dump());
        }
        const std::string body = road.method == "PUT" ? json{{"local_path", row.elsewhere.string()}}.dump() : "";
        return call(app, road.method, "/project/" + row.project + road.path, body);
    }

    // The start-up re-synchronisation, a road of its own: it moves nothing aside and rewrites no
    // file it cannot read, as every other road leaves such a file.
    void check_the_start(const Row& row) {
        SCOPED_TRACE(row.trace() + ": the start");
        const FolderTree now = tree(row.folder);
        for (const auto& [path, file] : now) {
            if (row.after_act.contains(path)) continue;
            EXPECT_EQ(path.find("kestrune-backup"), std::string::npos) << "the start moved a file aside as " << path;
        }
        for (const auto& [path, file] : row.after_act) {
            // The program's own files there are its to write again (an envelope, its note).
            if (readable(path, std::get<0>(file)) || path.starts_with(kProgramsFolder)) continue;
            auto found = now.find(path);
            EXPECT_TRUE(found != now.end() && found->second == file) << "the start rewrote " << path << ", unreadable as the developer left it";
        }
    }

    // The developer's files after a road that went through, beside the same act's in a folder the
    // program never touched: a file the act left alone comes back with its bits too, one it changed
    // keeps what they wrote; the file acted on is left out when it was the program's.
    static void expect_as_the_developer_left(const Row& row, const FolderTree& now, const FolderTree& own, const char* where) {
        const auto acted_on_the_programs = [&](const std::string& path) {
            return row.file && !row.file->developers && row.act->on != On::TheFolder && path.starts_with(row.file->path);
        };
        FolderTree expected, mine;
        for (const auto& [path, file] : own) {
            if (!acted_on_the_programs(path)) expected.insert({path, file});
        }
        for (const auto& [path, file] : now) {
            if (acted_on_the_programs(path)) continue;
            const auto was = own.find(path);
            const auto before = row.before_connect.find(path);
            const bool left_alone = was != own.end() && before != row.before_connect.end() &&
                                    std::get<0>(was->second) == std::get<0>(before->second);
            if (was == own.end() || left_alone) {
                mine.insert({path, file});
            } else {
                mine.insert({path, {std::get<0>(file), std::get<1>(was->second), std::get<2>(file)}});
            }
        }
        EXPECT_EQ(mine, expected) << "the developer's files " << where << " are not as they left them";
    }

    // The road's answer against both invariants; whether it went through.
    bool check_the_road(const Row& row, const FolderTree& before, const ClientResponse& answer) {
        const bool went_through = answer.status >= 200 && answer.status < 300;
        EXPECT_TRUE(went_through || answer.status == 409 || (row.road->method == "IPC" && answer.status == 400))
            << answer.status << " " << answer.body;
        const bool gone = folder_gone(*row.road);
        if (went_through) {
            for (const fs::path& folder : {row.folder, row.dotfiles(), row.renamed()}) {
                EXPECT_EQ(holding_the_programs(row, folder), std::vector<std::string>{})
                    << "in " << folder.filename() << ": " << answer.body;
            }
            if (!gone) {
                EXPECT_NE(shell(row.folder, "git grep -q --cached -F '" + row.token + "'"), 0) << "staged: " << answer.body;
            }
            if (!gone && !row.act->leaves.empty() && row.file && !row.file->developers &&
                !row.file->path.starts_with(kProgramsFolder)) {
                const auto now = tree(row.folder);
                const auto file = now.find(row.file->path);
                EXPECT_TRUE(file != now.end() && std::get<0>(file->second).find(row.act->leaves) != std::string::npos)
                    << "what the developer wrote in " << row.file->path << " is gone: " << answer.body;
            }
            if (row.act->keeps_mine) {
                if (!gone) expect_as_the_developer_left(row, tree(row.folder), row.developers_own, "in the folder");
                expect_as_the_developer_left(row, tree(row.dotfiles()), row.developers_dotfiles, "in the dotfiles");
                expect_as_the_developer_left(row, tree(row.renamed()), row.developers_renamed, "in the renamed folder");
            } else if (!gone) {
                for (const auto& [path, file] : tree(row.folder)) {
                    EXPECT_TRUE(row.before_connect.contains(path) || (row.file && path.starts_with(row.file->path)))
                        << "the program's " << path << " is left";
                }
            }
            return true;
        }
        if (gone) return false;
        const FolderTree after = tree(row.folder);
        EXPECT_EQ(changed_paths(before, after), std::vector<std::string>{}) << "a refusal changed the folder: " << answer.body;
        if (row.file) {
            // An act on a folder is named by any file of it, one that copies the file by the copy.
            const std::string named = !row.act->copy.empty()       ? copy_of(*row.act, *row.file)
                                      : row.act->on == On::FileInAFolder ? fs::path(row.file->path).parent_path().string() + "/"
                                                                         : row.file->path;
            EXPECT_NE(answer.body.find(named), std::string::npos) << "the refusal does not name " << named << ": " << answer.body;
        }
        const FolderTree now = tree(row.folder);
        // git waits for ever on a .gitignore made a fifo, and ignores nothing by it.
        const auto gitignore = now.find(".gitignore");
        const bool rules_readable = gitignore == now.end() || std::get<0>(gitignore->second) != kNotRegular;
        for (const auto& [file, bytes] : now) {
            if (std::get<0>(bytes).find(row.token) == std::string::npos) continue;
            const bool ignored = rules_readable && shell(row.folder, "git check-ignore -q '" + file + "'") == 0;
            EXPECT_TRUE(ignored || answer.body.find(file) != std::string::npos)
                << file << " holds the token unignored: " << answer.body;
        }
        return false;
    }

    std::size_t rows_ = 0;
    std::optional<db::Connection> rows_db_;
    std::map<std::pair<const DeveloperAct*, const WrittenFile*>, std::tuple<FolderTree, FolderTree, FolderTree>> untouched_;
};

TEST_P(RoadsOutTableE2eTest, EveryRoadOutKeepsTheTokenOutOfGitAndTheDevelopersBytesWhereTheyWere) {
    // One act on one file, taken out by every road at once or after a restart. A road that refuses
    // changes nothing, so the next road takes the same connection; one that goes through leaves
    // the next a connection of its own.
    struct Group {
        const DeveloperAct* act;
        const WrittenFile* file;
        std::vector<Row> connections;
    };
    {
        RunningProgram first(home_);
        ASSERT_TRUE(first.wait_booted()) << first.stderr_text();
    }
    auto app = std::make_unique<RunningProgram>(home_);
    ASSERT_TRUE(app->wait_booted()) << app->stderr_text();
    const std::vector<WrittenFile> written = files_the_connect_writes(*app);
    ASSERT_FALSE(HasFatalFailure());
    std::vector<Group> groups;
    for (const DeveloperAct& act : kDeveloperActs) {
        if (act.on == On::TheFolder && !open_row(GetParam().agent, act, nullptr)) groups.push_back(Group{&act, nullptr, {}});
        std::set<std::string> folders_taken;
        bool envelope_taken = false;
        for (const WrittenFile& file : written) {
            if (!applies(act, file) || open_row(GetParam().agent, act, &file)) continue;
            // The hook envelopes are written and deleted alike: the first (the session's, which
            // the start also writes) stands for the others.
            if (file.path.starts_with(kEnvelopeFolder) && std::exchange(envelope_taken, true)) continue;
            // An act on a folder is done once to each.
            if (act.on == On::FileInAFolder && !folders_taken.insert(fs::path(file.path).parent_path().string()).second) continue;
            groups.push_back(Group{&act, &file, {}});
        }
    }
    const auto connected = [&](const Group& group, bool restarted) {
        Row row;
        row.act = group.act;
        row.file = group.file;
        row.restarted = restarted;
        connect(*app, row);
        return row;
    };
    // Whether the roads of a group went through; every road answers as the first one did.
    std::map<const Group*, std::pair<bool, std::string>> first_answer;
    const auto take_roads = [&](Group& group, bool restarted) {
        std::size_t next = 0;
        for (const RoadOut& road : kRoads) {
            if (next == group.connections.size()) {
                if (restarted) return;  // the road before went through where the first refused: said there
                group.connections.push_back(connected(group, restarted));
                if (HasFatalFailure()) return;
            }
            Row& row = group.connections[next];
            row.road = &road;
            SCOPED_TRACE(row.trace());
            const FolderTree before = settled_tree(row.folder);
            const bool went_through = check_the_road(row, before, take(*app, row));
            if (!folder_gone(road)) {
                const auto [at, first] = first_answer.try_emplace(&group, went_through, row.trace());
                EXPECT_EQ(went_through, at->second.first)
                    << "went " << (went_through ? "through" : "nowhere") << " where " << at->second.second << " did not";
            }
            if (went_through) ++next;
        }
    };
    for (Group& group : groups) ASSERT_NO_FATAL_FAILURE(take_roads(group, false));
    // The connections the roads after the restart take, made before it.
    for (Group& group : groups) {
        group.connections.clear();
        const std::size_t needed = first_answer.at(&group).first ? kRoads.size() : 1;
        for (std::size_t i = 0; i < needed; ++i) ASSERT_NO_FATAL_FAILURE(group.connections.push_back(connected(group, true)));
    }
    app.reset();
    ui_capability_.clear();
    app = std::make_unique<RunningProgram>(home_);
    ASSERT_TRUE(app->wait_booted()) << app->stderr_text();
    for (Group& group : groups) {
        for (const Row& row : group.connections) check_the_start(row);
        take_roads(group, true);
    }
}

INSTANTIATE_TEST_SUITE_P(Agents, RoadsOutTableE2eTest, ::testing::ValuesIn(agent_cases()),
                         [](const ::testing::TestParamInfo<AgentCase>& info) {
                             std::string name = info.param.agent;
                             for (char& ch : name) {
                                 if (ch == '-') ch = '_';
                             }
                             return name;
                         });

}  // namespace
}  // namespace kestrune::e2e

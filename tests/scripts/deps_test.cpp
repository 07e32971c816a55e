// scripts/deps against stand-ins for dpkg and apt-get: which packages it
// finds missing on a machine with a second architecture.
#include <cstdlib>
#include <string>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "support/run_program.h"

namespace {

// dpkg-query -W -f='${Status}' NAME[:ARCH] as dpkg answers it: a package
// not named in $FAKE_DB is installed for amd64 and arm64, so the bare name
// prints two statuses run together; a line "NAME ARCH..." lists the only
// architectures it is installed for ("-" for none).
const char* const fake_dpkg_query = R"(#!/bin/bash
query=${@: -1}
name=${query%%:*}
arch=
[[ $query == *:* ]] && arch=${query#*:}
line=$(grep "^$name " "$FAKE_DB" || true)
arches="amd64 arm64"
[[ -n $line ]] && arches=${line#* }
out=
for a in $arches; do
  [[ -z $arch || $arch == "$a" ]] && out+="install ok installed"
done
[[ -n $out ]] || { echo "dpkg-query: no packages found matching $query" >&2; exit 1; }
printf %s "$out"
)";

const char* const fake_dpkg =
    "#!/bin/bash\n[[ $1 == --print-architecture ]] && echo amd64\n[[ $1 == --print-foreign-architectures ]] && echo arm64\n"
    "exit 0\n";
const char* const fake_apt_get = "#!/bin/bash\necho \"$*\" >> \"$FAKE_LOG\"\n";
const char* const fake_sudo = "#!/bin/bash\nexec \"$@\"\n";

void write_tool(const std::string& name, const char* text) {
    chmod(write_temp_file("bin/" + name, text).c_str(), 0755);
}

TEST(DepsTest, InstallsOnlyWhatTheNativeArchitectureLacks) {
    write_tool("dpkg-query", fake_dpkg_query);
    write_tool("dpkg", fake_dpkg);
    write_tool("apt-get", fake_apt_get);
    write_tool("sudo", fake_sudo);
    struct Row {
        const char* name;
        std::string db;       // the exceptions to "installed twice"
        std::string kind;     // scripts/deps' argument
        std::string install;  // apt-get's install line, "" for no call
    };
    const std::string quiet = "install -y -qq --no-install-recommends ";
    const Row rows[] = {
        {"everything installed, much of it for two architectures", "assimp-testmodels all\n", "test", ""},
        {"one for the other architecture only", "libgif-dev arm64\n", "build", quiet + "libgif-dev"},
        {"an arch-all package missing", "assimp-testmodels -\n", "test", quiet + "assimp-testmodels"},
        {"two missing", "cmake -\nlibgtest-dev arm64\n", "build", quiet + "cmake libgtest-dev"},
        {"a name with its architecture, installed", "libpng-dev arm64\n", "arm64", ""},
        {"a name with its architecture, missing", "libpng-dev amd64\n", "arm64", quiet + "libpng-dev:arm64"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::string db = write_temp_file("db", row.db);
        std::string log = write_temp_file("apt.log", "");
        ProgramResult run = run_program({source_path("scripts/deps"), row.kind}, "",
                                        {"PATH=" + temp_dir() + "/bin:" + std::getenv("PATH"), "FAKE_DB=" + db,
                                         "FAKE_LOG=" + log});
        EXPECT_EQ(run.status, 0) << run.err;
        std::string calls = read_file(log);
        EXPECT_EQ(calls, row.install.empty() ? "" : "update -qq\n" + row.install + "\n");
    }
}

}  // namespace

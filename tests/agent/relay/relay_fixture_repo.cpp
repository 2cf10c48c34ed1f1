// Writes the relay end-to-end tests' fixture repositories, signed with one
// key made for the run:
//   - <repository>: a manager component (class 22, type 2211, which an
//     update client installs into W/qvm_components), a pattern (class 3)
//     and an engine (class 5);
//   - <next repository>: the same three in newer versions (its folder also
//     holds the first versions' files, which its index no longer names);
// and the public key that agents trust.
//
//   relay_fixture_repo <repository> <next repository> <trust key file>
#include "udlrepo.h"
#include "files.h"

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <utility>

namespace {

using qva::test::RepoComponent;

RepoComponent Component(int productClass, int type, const std::string& version,
                        std::map<std::string, std::string> files)
{
    RepoComponent c;
    c.productClass = productClass;
    c.type = type;
    c.version = version;
    c.files = std::move(files);
    return c;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 4) {
        fprintf(stderr, "usage: relay_fixture_repo <repository> <next repository> <trust key file>\n");
        return 2;
    }
    qva::test::UdlRepo repo(argv[2]);
    repo.Publish({Component(22, 2211, "1.0", {{"qvm.bin", "manager component v1"}, {"qvm.txt", "manager notes"}}),
                  Component(3, 7, "1.0.0", {{"pattern.bin", "pattern 1.0.0"}}),
                  Component(5, 9, "2.0", {{"engine.so", "engine 2.0"}})});
    std::filesystem::copy(argv[2], argv[1], std::filesystem::copy_options::recursive);
    repo.Publish({Component(22, 2211, "1.1", {{"qvm.bin", "manager component v1.1"}}),
                  Component(3, 7, "1.0.1", {{"pattern.bin", "pattern 1.0.1"}}),
                  Component(5, 9, "2.1", {{"engine.so", "engine 2.1"}})});
    qva::test::WriteFile(argv[3], repo.PublicKeyPem());
    return 0;
}

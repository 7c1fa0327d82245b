// What a folder holds, as one text a test compares, and a file put under a name the way
// another writer (an application's mv) does it.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace zelto::test {

// The entries of dir, sorted and joined by blanks: "name:text" for a file, "name/" for a
// folder, "name->target" for a link. The random part of a name the library draws (a
// temporary's, a name moved aside, a recovery name) is written "*".
inline std::string folder_listing(const std::string& dir) {
    static const std::regex drawn(R"(^(.*\.)[0-9A-Za-z]{12}(\.(zpart|zaside|recovered))$)");
    std::vector<std::string> all;
    DIR* d = ::opendir(dir.c_str());
    if (!d) return "<no folder>";
    while (const dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        const std::string path = dir + "/" + name;
        std::string shown = std::regex_replace(name, drawn, "$1*$2");
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            shown += "/";
        } else if (S_ISLNK(st.st_mode)) {
            char target[PATH_MAX];
            const ssize_t n = ::readlink(path.c_str(), target, sizeof target);
            shown += "->" + std::string(target, n > 0 ? static_cast<size_t>(n) : 0);
        } else {
            std::ifstream f(path);
            std::stringstream text;
            text << f.rdbuf();
            shown += ":" + text.str();
        }
        all.push_back(shown);
    }
    ::closedir(d);
    std::sort(all.begin(), all.end());
    std::string out;
    for (const std::string& s : all) out += (out.empty() ? "" : " ") + s;
    return out;
}

// Puts a new file holding text under name in dir as mv does: written under another name in
// dir, then renamed over name in one step. False when that fails.
inline bool put_over(const std::string& dir, const std::string& name, const std::string& text) {
    const std::string beside = dir + "/put-over.tmp";
    {
        std::ofstream f(beside);
        f << text;
        if (!f) return false;
    }
    return ::rename(beside.c_str(), (dir + "/" + name).c_str()) == 0;
}

}  // namespace zelto::test

// Backup of a folder into a plain archive and its restore. The restore checks every entry
// name before it writes anything and goes through a work folder of its own under the
// destination, so a failure leaves each destination file either as it was or replaced.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "archive/api/carch_detailed.h"
#include "archive/composite/entry_names.h"
#include "archive/composite/file_move.h"
#include "carch_composite.h"
#include "foundation/files/folder_flush.h"
#include "foundation/files/part_file.h"
#include "foundation/files/process_umask.h"
#include "foundation/paths/confined_dir.h"
#include "tdearchive.h"
#include "vnode_codes.h"

namespace {

constexpr char kBackupComment[] = "ZELTO CArch Backup";

using zelto::ConfinedDir;
using zelto::UniqueFd;

// Ends the handle of a failed backup without completing its archive: the archive written
// aside goes, and the older backup under the name stays. Returns code, or the backup's own
// code for a tree that could not be read whole: a backup is whole or is not made.
int abandon_backup(void* h, int code) {
    const int detail = CArchLastError(h);
    zelto::carch::abandon_archive(h);
    if (detail == VN_ERR_UNLISTED) return CARCH_ERR_TREE_UNREAD;
    if (detail == VN_ERR_LINK) return CARCH_ERR_FOREIGN_LINK;
    return code;
}

// The parent part of an entry name ("" for a name without '/').
std::string parent_of(const char* name) {
    const char* cut = std::strrchr(name, '/');
    return cut ? std::string(name, static_cast<size_t>(cut - name)) : std::string();
}

const char* leaf_of(const char* name) {
    const char* cut = std::strrchr(name, '/');
    return cut ? cut + 1 : name;
}

// Moves the extracted entries from the folder tmp (one component below dest) into dest:
// files renamed over their namesakes first, then folders made and given their stored mode
// within the umask, and times (after the files, so that a read-only folder still takes its
// contents). Both sides are reached from dest without following a link. Every folder of dest
// that received a new name is noted in newNames. 0 or CARCH_ERR_EXTRACT.
int place_entries(const std::string& tmp, const ConfinedDir& dest, ArchListItem* items, int n,
                  zelto::FolderFlushes& newNames) {
    std::vector<UniqueFd> grown;
    for (int i = 0; i < n; ++i) {
        if (items[i].kind == 0) continue;
        const std::string parent = parent_of(items[i].name);
        UniqueFd from, to;
        if (dest.reach((tmp + "/" + parent).c_str(), from) != ConfinedDir::kOk ||
            dest.reach(parent.c_str(), to, &grown) != ConfinedDir::kOk)
            return CARCH_ERR_EXTRACT;
        newNames.note(grown);
        const char* leaf = leaf_of(items[i].name);
        if (!zelto::archive::move_file(from.get(), leaf, to.get(), leaf)) return CARCH_ERR_EXTRACT;
        newNames.note(to.get());
    }
    const uint32_t mask = static_cast<uint32_t>(zelto::process_umask());
    for (int i = 0; i < n; ++i) {
        if (items[i].kind != 0) continue;
        UniqueFd folder;
        if (dest.reach(items[i].name, folder, &grown) != ConfinedDir::kOk) return CARCH_ERR_EXTRACT;
        newNames.note(grown);
        zelto::set_fd_attributes(folder.get(), items[i].mode & ~mask, items[i].mtime, items[i].atime);
    }
    return CARCH_OK;
}

// Checks every name against dest, extracts into a new work folder under it, then moves the
// entries into place. The work folder is removed in every case; one that a restore killed
// midway left is removed by the next restore into dest.
int restore_items(void* h, ArchListItem* items, int n, const std::string& destDir, zelto::FolderFlushes& newNames) {
    ConfinedDir dest(destDir.c_str());
    UniqueFd base;
    if (dest.reach("", base) != ConfinedDir::kOk) return CARCH_ERR_EXTRACT;
    for (int i = 0; i < n; ++i)
        if (zelto::archive::probe_entry_path(base.get(), items[i].name, items[i].kind == 0) != ConfinedDir::kOk)
            return CARCH_ERR_EXTRACT;

    zelto::PartFolder::sweep(base.get());
    zelto::PartFolder work;
    if (work.create(base.get(), "restore") != 0) return CARCH_ERR_EXTRACT;
    const std::string workPath = destDir + "/" + work.name();
    int rc = CARCH_OK;
    for (int i = 0; i < n && rc == CARCH_OK; ++i)
        rc = CArchExtrListFile(h, &items[i], const_cast<char*>(workPath.c_str()), true);
    if (rc == CARCH_OK) rc = place_entries(work.name(), dest, items, n, newNames);
    return rc;
}

}  // namespace

extern "C" int CreateCArchBackup(char* srcDir, char* archive, bool recursive, char* pattern) {
    if (!srcDir || !archive || !pattern) return CARCH_ERR_PARAMS;
    // The archive writer writes aside: the older backup keeps the name until the new one is
    // whole and takes it at the close, and a failure at any step leaves it.
    void* h = nullptr;
    int rc = CArchCreate(&h, 0, archive, const_cast<char*>(kBackupComment), static_cast<int>(sizeof kBackupComment - 1));
    if (rc != CARCH_OK) return rc;
    ArchListItem* items = nullptr;
    int n = 0;
    if ((rc = CArchListDir(h, srcDir, recursive, &items, &n)) != CARCH_OK) return abandon_backup(h, rc);
    for (int i = 0; i < n; ++i) {
        if (!GlobTest(pattern, items[i].name)) continue;
        if ((rc = CArchAddListFile(h, &items[i])) != CARCH_OK) return abandon_backup(h, rc);
    }
    return CArchClose(h);
}

extern "C" int RestoreCArchBackup(char* archive, char* destDir) {
    if (!destDir || !*destDir) return CARCH_ERR_PARAMS;
    void* h = nullptr;
    int type = 0;
    int rc = CArchOpen(&h, &type, archive);
    if (rc != CARCH_OK) return rc;
    ArchListItem* items = nullptr;
    int n = 0;
    if ((rc = CArchListArchFile(h, &items, &n)) != CARCH_OK) {
        CArchClose(h);
        return rc;
    }
    std::string dest(destDir);
    while (dest.size() > 1 && dest.back() == '/') dest.pop_back();
    // Every folder that receives a new name here, destDir's own made on the way included,
    // is on the disk before the call answers 0.
    zelto::FolderFlushes newNames;
    newNames.noteMaking(dest);
    createDirs(0, const_cast<char*>(dest.c_str()));
    if (n > 0) rc = restore_items(h, items, n, dest, newNames);
    if (rc == CARCH_OK && !newNames.flush()) rc = CARCH_ERR_EXTRACT;
    const int closeRc = CArchClose(h);
    return rc != CARCH_OK ? rc : closeRc;
}

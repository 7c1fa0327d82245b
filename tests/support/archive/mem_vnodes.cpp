#include "support/archive/mem_vnodes.h"

#include <fnmatch.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>


namespace zelto::test {

namespace {

char* dup_text(const std::string& s) { return strdup(s.c_str()); }

int compare(const VNode* a, const VNode* b, char key) {
    auto cmp = [](auto x, auto y) { return x < y ? -1 : (x > y ? 1 : 0); };
    switch (key) {
    case 'N': return std::strcmp(a->name, b->name);
    case 'n': return -std::strcmp(a->name, b->name);
    case 'T': return a->mtime != b->mtime ? cmp(a->mtime, b->mtime) : cmp(a->mtimeNsec, b->mtimeNsec);
    case 't': return a->mtime != b->mtime ? -cmp(a->mtime, b->mtime) : -cmp(a->mtimeNsec, b->mtimeNsec);
    case 'S': return cmp(a->size, b->size);
    case 's': return -cmp(a->size, b->size);
    case 'P': return cmp(static_cast<unsigned long>(a->priority), static_cast<unsigned long>(b->priority));
    case 'p': return -cmp(static_cast<unsigned long>(a->priority), static_cast<unsigned long>(b->priority));
    default: return 0;
    }
}

}  // namespace

MemVNodes::MemVNodes() {
    list = nullptr;
    count = 0;
}

MemVNodes::~MemVNodes() {
    CloseNode();
    ListFree();
}

int MemVNodes::Connect(char* location) {
    if (!location) return 122;
    location_ = location;
    connected_ = true;
    return 0;
}

int MemVNodes::Connect(char*, char*, char*, char*, int, int, char*, int, char*, int, char*, char*, char*) {
    return -1;
}

int MemVNodes::Disconnect() { return 0; }

int MemVNodes::List(int mode) {
    ListFree();
    if (!connected_) return 122;
    if (nodes_.empty()) return 0;
    list = static_cast<VNode**>(std::calloc(nodes_.size(), sizeof(VNode*)));
    if (!list) return 125;
    for (const auto& [name, node] : nodes_) {
        VNode* v = vnode_new(name.c_str());
        if (!v) return 125;
        list[count++] = v;
        if (mode == 0) continue;
        v->owner = dup_text(std::to_string(geteuid()));
        v->group = dup_text(std::to_string(getegid()));
        v->mode = node.mode;
        v->nlink = 1;
        v->mtime = node.mtime;
        v->atime = node.atime;
        v->ctime = node.ctime;
        v->size = node.data.size();
        v->priority = (mode == 3 || mode == 4) ? node.priority : 3;
    }
    return 0;
}

int MemVNodes::Sort(char* keys) {
    std::string k = keys && *keys ? keys : "T";
    if (k[0] == 'U' || count < 2) return 0;
    // The last letter is the main key: stable passes from the first letter to the last.
    for (char key : k) std::stable_sort(list, list + count, [key](VNode* a, VNode* b) { return compare(a, b, key) < 0; });
    return 0;
}

int MemVNodes::OpenNode(char* name, unsigned long* size, int flags) {
    if (!connected_) return 122;
    if (!open_.empty()) return 126;
    if (!name || !*name || !size) return 142;
    auto it = nodes_.find(name);
    if (flags == (VN_OPEN_WRITE | VN_OPEN_NEW) && it != nodes_.end()) return 141;
    if (flags & VN_OPEN_WRITE) {
        if (it == nodes_.end()) it = nodes_.emplace(name, Node{}).first;
        if (flags & VN_OPEN_TRUNC) it->second.data.clear();
    } else if (it == nodes_.end()) {
        return 142;
    }
    open_ = name;
    openFlags_ = flags;
    pos_ = (flags & VN_OPEN_APPEND) ? it->second.data.size() : 0;
    *size = it->second.data.size();
    return 0;
}

int MemVNodes::CloseNode() {
    if (!connected_) return 122;
    if (open_.empty()) return 126;
    open_.clear();
    return 0;
}

int MemVNodes::DelNode(char* name) {
    if (!connected_) return 122;
    if (!name) return 127;
    if (!std::strpbrk(name, "*?")) return nodes_.erase(name) ? 0 : 127;
    int deleted = 0;
    for (auto it = nodes_.begin(); it != nodes_.end();) {
        if (fnmatch(name, it->first.c_str(), 0) == 0) {
            it = nodes_.erase(it);
            ++deleted;
        } else {
            ++it;
        }
    }
    return deleted ? 0 : 128;
}

int MemVNodes::RenameNode(char* from, char* to) {
    if (!connected_) return 122;
    if (!from || !to) return 127;
    auto it = nodes_.find(from);
    if (it == nodes_.end()) return 127;
    Node moved = std::move(it->second);
    nodes_.erase(it);
    nodes_[to] = std::move(moved);
    return 0;
}

int MemVNodes::LseekNode(unsigned long offset) {
    if (!connected_) return 122;
    if (open_.empty()) return 126;
    pos_ = offset;
    return 0;
}

int MemVNodes::ReadBlock(unsigned char* buf, unsigned long len) {
    if (!connected_) return 122;
    if (open_.empty()) return 126;
    if ((openFlags_ & VN_OPEN_WRITE)) return 124;
    const auto& data = nodes_[open_].data;
    if (pos_ > data.size() || len > data.size() - pos_) return 124;
    if (len) std::memcpy(buf, data.data() + pos_, len);
    pos_ += len;
    return 0;
}

int MemVNodes::WriteBlock(unsigned char* buf, unsigned long len) {
    if (!connected_) return 122;
    if (open_.empty()) return 126;
    if (!(openFlags_ & (VN_OPEN_WRITE | VN_OPEN_RDWR))) return 123;
    Node& node = nodes_[open_];
    if (openFlags_ & VN_OPEN_APPEND) pos_ = node.data.size();
    if (node.data.size() < pos_ + len) node.data.resize(pos_ + len);
    if (len) std::memcpy(node.data.data() + pos_, buf, len);
    pos_ += len;
    node.mtime = node.ctime = ++clock_;
    return 0;
}

int MemVNodes::SetAttr(char* name, unsigned long mode, unsigned long mtime) {
    if (!connected_) return 122;
    auto it = name ? nodes_.find(name) : nodes_.end();
    if (it == nodes_.end()) return 0;  // failures of the underlying calls are not reported
    it->second.mode = (it->second.mode & ~07777ull) | (mode & 07777);
    if (mtime) it->second.mtime = it->second.atime = mtime;
    return 0;
}

bool MemVNodes::isConnect() { return connected_; }

int MemVNodes::GetLastCPError() { return 0; }

int MemVNodes::ListFree() {
    freeListing();
    return 0;
}

}  // namespace zelto::test

// A node store held in memory: the reference store for tests of code that works through
// TVNodes, and the first store to pass the node-store conformance suite.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "vnodes.h"

namespace zelto::test {

class MemVNodes : public TVNodes {
public:
    struct Node {
        std::vector<uint8_t> data;
        uint64_t mode = 0100600;
        uint64_t mtime = 0, atime = 0, ctime = 0;
        long priority = 3;
    };

    MemVNodes();
    ~MemVNodes() override;

    int Connect(char* location) override;
    int Connect(char* host, char* port, char* prof, char* mydn, int timeout, int idle, char* out, int proxy_type,
                char* proxy_host, int proxy_port, char* proxy_user, char* proxy_pass, char* proxy_exclude) override;
    int Disconnect() override;
    int List(int mode) override;
    int Sort(char* keys) override;
    int OpenNode(char* name, unsigned long* size, int flags) override;
    int CloseNode() override;
    int DelNode(char* name) override;
    int RenameNode(char* from, char* to) override;
    int LseekNode(unsigned long offset) override;
    int ReadBlock(unsigned char* buf, unsigned long len) override;
    int WriteBlock(unsigned char* buf, unsigned long len) override;
    int SetAttr(char* name, unsigned long mode, unsigned long mtime) override;
    bool isConnect() override;
    int GetLastCPError() override;
    int ListFree() override;

    // Direct access for test set-up and checks.
    std::map<std::string, Node>& nodes() { return nodes_; }

private:
    bool connected_ = false;
    std::string location_;
    std::map<std::string, Node> nodes_;
    std::string open_;  // name of the open node, empty when none
    int openFlags_ = 0;
    uint64_t pos_ = 0;
    uint64_t clock_ = 1700000000;  // modification times advance with each write
};

}  // namespace zelto::test

#pragma once
// The files that a connect reply carries Base64-encoded: decoding them, and writing them beside
// their place first, so that a file in place is always whole.

#include "Base64.h"

#include <boost/property_tree/ptree.hpp>

#include <string>

// The reply member `key` decoded, for the file `fileName` (named in the log lines). False, with
// "leaved as is" logged, when the member is empty or null, and with "update failed" when it is not
// Base64 or decodes to nothing (an empty file would take the place of one that holds something).
// A missing member raises the tree's missing-path error.
bool decodeResponseFile(const boost::property_tree::wptree& reply, const std::wstring& key,
                        const std::wstring& fileName, std::string& decoded);

// One file written to a new temporary file in the folder of its place and moved there on commit.
// The temporary file is removed when the file is not committed.
class StagedFile {
public:
    explicit StagedFile(std::wstring path);
    ~StagedFile();
    StagedFile(const StagedFile&) = delete;
    StagedFile& operator=(const StagedFile&) = delete;

    // Writes the bytes in text mode (each LF stored as CR LF) and flushes them to the disk.
    bool write(const std::string& bytes);
    // Puts the written file in place of the old one.
    bool commit();

private:
    void discard();

    const std::wstring path_;
    std::wstring staged_;
};

// The registry file's parsed contents, kept while the file is unchanged, so
// that a call costs a stat of the file and not a parse of it.
//
// A version of the file is known by its identity (device, inode, size,
// modification and change times). Every change replaces the file by rename,
// but an inode number can come back, and a rewrite of the same size within
// one tick of the file system's clock keeps every time; so an identity alone
// proves nothing about a file written moments ago. A version counts as
// settled once its times lie further back than a tick, as seen when its
// contents were last checked: any later write then carries later times. Until
// it is settled, each use reads the file again and compares its bytes with
// those parsed (no new parse when they match). The file system's clock and
// the process's are taken to agree to within that margin, as they do on a
// local file system.
#pragma once

#include <memory>
#include <string>

#include "registry/registry_tree.h"

namespace standin {

// The file's current contents (an empty tree for a missing file), shared and
// never changed; ERROR_BADDB for damage, or the code of the read's failure.
LSTATUS CurrentRegistry(const std::string& path, std::shared_ptr<const RegistryTree>* tree);

// Records `tree`, which this process has just written to `path` as `text`
// and still holds the file's lock for. Never fails: the change is made
// whatever happens here, so when memory runs out the file is forgotten
// instead, and its next use reads it.
void RememberWrittenRegistry(const std::string& path, std::shared_ptr<const std::string> text,
                             std::unique_ptr<RegistryTree> tree) noexcept;

}  // namespace standin

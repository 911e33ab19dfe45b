// The update check's comparison of the server's package list with the local one.
//
// An entry of the server's list has changed when everything is to be downloaded, when the
// local list lacks it, or when the two digests differ (as text); entries only in the local
// list are ignored. Every changed entry's size is checked here, once, before the player is
// asked anything or a byte is fetched: a size that is no whole number of bytes, negative or
// absurd, refuses the whole list instead of showing a senseless total or failing later.
//
// When the local list had to start again empty (it could not be read), the bundle store is the
// only record left of what is installed: a changed entry whose bundle in the store already has
// the server's size and digest is then no change, and is handed back to be recorded instead.
#pragma once

#include <string>
#include <vector>

#include "hotfix/LoadXmlTools.h"
#include "hotfix/PackageList.h"

namespace hotfix {

struct ListChanges {
  std::vector<std::string> names;  // changed entries, in the server list's order
  double bytes = 0;                // their sizes, summed
  // Entries found in the bundle store as the server lists them ("digest,size" records for
  // the local list); only when a store was given.
  std::vector<LoadXmlTools::Record> inStore;
};

// `storeRoot` ("" = do not look) is the bundle store folder with its trailing '/'. Raises
// PackageListError (ParseBundleSize) for the first changed entry whose size is refused.
ListChanges CompareLists(const XmlDictionary& local, const XmlDictionary& server, bool downloadAll,
                         const std::string& storeRoot);

}  // namespace hotfix

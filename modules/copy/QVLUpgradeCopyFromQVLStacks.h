#pragma once
// The organizer's media and version stacks as the host's folder stacks (members that
// share a folder) and collection stacks (members that lie in one album). Steps of the
// copy; both take open handles of the source (only read) and the destination.
#include <cstdint>
#include <functional>
#include <unordered_set>

#include "modules/client/KxSQLiteDatabase.h"
#include "modules/source/QVLUpgradeImageIDSet.h"

namespace varnholt::QVLUpgradeCopyFromQVL {

// Hands out a fresh destination id_local on each call (the entity counter).
using NextID = std::function<std::int64_t()>;
// The id_local values of the destination's Kavro_images.
using ImageIDSet = QVLUpgradeImageIDSet::ImageIDSet;

// Writes a folder stack for every organizer stack (media stacks first, then version
// stacks) with at least two members in `images` that lie in the folder of its first
// member, in one transaction. A medium is a member of at most one folder stack: one
// already kept in a stack is left out of later stacks, as their first member too.
// Raises what reading the source raises; an error of one row while inserting is logged on
// channel "KxQuorvelUpgrade" and the rows written before it are committed; a database
// error (client::isDatabaseFault) rolls the transaction back and leaves.
void migrateFolderStacks(client::KxSQLiteDatabase& source, client::KxSQLiteDatabase& destination, const NextID& nextID,
                         const ImageIDSet& images);

// Writes, for every collection of the destination (creationId
// "com.kavro.kx.library.collection", still under its organizer tag id), a collection
// stack for every organizer stack with at least two members in `images` tagged with that
// album, whatever their folders; the same rule of one stack per medium holds within each
// collection. Errors as for migrateFolderStacks.
void migrateCollectionStacks(client::KxSQLiteDatabase& source, client::KxSQLiteDatabase& destination, const NextID& nextID,
                             const ImageIDSet& images);

}  // namespace varnholt::QVLUpgradeCopyFromQVL

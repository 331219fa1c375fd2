/*
 * Counts open pipe connections for each client process and for each user. admit checks both caps
 * before counting anything, so a refused owner leaves the maps unchanged. release undoes one
 * admitted connection in both maps.
 */
#include "ConnectionCounts.h"

namespace {

template <typename Key>
void decrement(std::map<Key, unsigned>& counts, const Key& key)
{
    const auto found = counts.find(key);
    if (found == counts.end())
        return;
    // Owners without connections are dropped: process ids are reused, and the map stays small.
    if (--found->second == 0)
        counts.erase(found);
}

} // namespace

ConnectionCounts::Admission ConnectionCounts::admit(const PipeClientOwner& owner)
{
    const auto process = processes.find(owner.processId);
    // The process cap is checked first, so an owner that is over both caps gets ProcessFull.
    if (process != processes.end() && process->second >= perProcess)
        return Admission::ProcessFull;
    const auto user = users.find(owner.userSid);
    if (user != users.end() && user->second >= perUser)
        return Admission::UserFull;
    ++processes[owner.processId];
    ++users[owner.userSid];
    return Admission::Admitted;
}

void ConnectionCounts::release(const PipeClientOwner& owner)
{
    decrement(processes, owner.processId);
    decrement(users, owner.userSid);
}

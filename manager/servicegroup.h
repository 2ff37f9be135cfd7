#pragma once
// Who may use the service: the members of the IPC folder's group, in which the service keeps
// its queues and the clients make theirs.
#include <string>

// The IPC folder's group: its name, its number when it has no name, or the local users group
// when the folder cannot be looked at.
std::string ServiceGroupName();

// Whether this user lacks the rights a connection needs: to make a queue in the IPC folder, or
// to read and write the service's queue.
bool ServiceAccessDenied();

#pragma once
// The group whose members may use the service: the group of the service's queue file, or the
// local users group when that file cannot be looked at.
#include <string>

std::string ServiceGroupName();

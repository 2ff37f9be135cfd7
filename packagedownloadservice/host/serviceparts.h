#pragma once
#include "packagedownloadservice/executive/executiveparts.h"

// The real parts of the service's executive: the message-queue server, the map package
// directory and the job factory.
ExecutiveParts ServiceExecutiveParts();

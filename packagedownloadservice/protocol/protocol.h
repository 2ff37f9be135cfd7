#pragma once
// Everything both ends of the message-queue protocol share (header-only, so the client
// library uses it without linking the service).
#include "packagedownloadservice/protocol/clientmessages.h"
#include "packagedownloadservice/protocol/messagecodes.h"
#include "packagedownloadservice/protocol/queues.h"
#include "packagedownloadservice/protocol/servermessages.h"
#include "packagedownloadservice/protocol/wiretext.h"

#pragma once
// A started message-queue server over a fake executive in a scratch IPC folder, with every
// log line captured.
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "packagedownloadservice/communication/servercommunication.h"
#include "tests/packagedownloadservice/mq_fakeexecutive.h"
#include "tests/packagedownloadservice/mq_testclient.h"
#include "tests/packagedownloadservice/mq_testfolder.h"
#include "tests/support/capturing_logger.h"

class MqServerTest : public testing::Test
{
protected:
    void SetUp() override
    {
        server = std::make_unique<DAZodOravazore::CServerCommunication>(&executive);
        server->StartUp(folder.Path().wstring());
    }
    void TearDown() override
    {
        server->ShutDown();
        server.reset();
    }

    // Lines of the server's logger whose text is exactly `text`.
    std::size_t Count(const std::string& text, LogLevel level) const
    {
        std::size_t count = 0;
        for (const CapturedLine& line : log->Lines()) {
            count += line.logger == "[C ]" && line.text == text && line.level == level;
        }
        return count;
    }

    ScopedCapturingLog log;
    ScopedIPCFolder folder;
    FakeExecutive executive;
    std::unique_ptr<DAZodOravazore::CServerCommunication> server;
};

#pragma once
// The hand-over of the service's messages from the client's receiver thread to the GUI
// thread: the receiver only appends to the inbox (never waiting for the GUI thread), and the
// GUI thread takes everything that has gathered in one go.
#include <functional>
#include <mutex>
#include <vector>

class CReplyInbox
{
public:
    using Delivery = std::function<void()>;

    // Receiver side: true when the inbox was empty, so that the GUI thread has to be told.
    bool Post(Delivery delivery);
    // GUI side: every delivery posted so far, in order.
    std::vector<Delivery> TakeAll();

private:
    std::mutex m_Mutex;
    std::vector<Delivery> m_Deliveries;
};

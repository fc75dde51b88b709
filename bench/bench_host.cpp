#include "bench_host.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <vector>

namespace benchhost {
namespace {

struct Registration {
    const char* name;
    xfunction_t function;
};
std::vector<Registration> registrations;

int transferResult = 0;
const std::string* transferBody = nullptr;
const char* filledBody = nullptr;
std::size_t filledLength = 0;
std::vector<ftRequest_t*> transfers;
// Records freed are handed out again in the order they were freed, so that
// requests opened again, by the same plugin or another, poll the same
// memory: where the records lie moves frame/floor/10000 from run to run by
// more than the pass costs beside it (frame/plugin/10000).
std::deque<ftRequest_t*> freedRecords;
int calledWith = 0;

std::uint64_t lines = 0;
std::string last;

constexpr std::size_t kFillOffset = 2 * sizeof(unsigned);

void setFill(ftRequest_t* request, const char* data, std::size_t length) {
    std::memcpy(request->hostPrivate0 + kFillOffset, &data, sizeof data);
    std::memcpy(request->hostPrivate0 + kFillOffset + sizeof data, &length, sizeof length);
}

const char* fillOf(const ftRequest_t* request, std::size_t& length) {
    const char* data;
    std::memcpy(&data, request->hostPrivate0 + kFillOffset, sizeof data);
    std::memcpy(&length, request->hostPrivate0 + kFillOffset + sizeof data, sizeof length);
    return data;
}

}  // namespace

Frame frame;

xfunction_t registered(const char* name) {
    for (auto r = registrations.rbegin(); r != registrations.rend(); ++r) {
        if (std::strcmp(r->name, name) == 0) return r->function;
    }
    return nullptr;
}

void setTransferResult(int result) { transferResult = result; }
void setTransferBody(const std::string* body) { transferBody = body; }
void setTransferBodyFilledAtEnd(const char* data, std::size_t length) {
    filledBody = data;
    filledLength = length;
}
int takeCallbackArgument() {
    const int argument = calledWith;
    calledWith = 0;
    return argument;
}
ftRequest_t* const* openTransfers() { return transfers.data(); }
std::size_t openTransferCount() { return transfers.size(); }

std::uint64_t printedLines() { return lines; }
const std::string& lastLine() { return last; }

}  // namespace benchhost

using namespace benchhost;

extern "C" {

void Plugin_Printf(const char* format, ...) {
    char buffer[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    ++lines;
    last = buffer;
}

int Plugin_ScrAddFunction(const char* name, xfunction_t function) {
    registrations.push_back({name, function});
    return 1;
}

// The record's first private word counts polls; the second is its place in
// transfers; the third, when not null, is the body its transfer receives
// into a buffer of the host's at its end, and the fourth that body's length.
ftRequest_t* Plugin_HTTP_MakeHttpRequest(const char*, const char*, const char*, int, const char*) {
    ftRequest_t* request;
    if (freedRecords.empty()) {
        request = new ftRequest_t();
    } else {
        request = freedRecords.front();
        freedRecords.pop_front();
        *request = ftRequest_t();
    }
    const auto place = static_cast<unsigned>(transfers.size());
    std::memcpy(request->hostPrivate0 + sizeof(unsigned), &place, sizeof place);
    if (transferBody) {
        request->recvBuffer = reinterpret_cast<unsigned char*>(const_cast<char*>(transferBody->data()));
        request->headLength = 0;
        request->contentLength = static_cast<int>(transferBody->size());
    }
    setFill(request, filledBody, filledLength);
    transfers.push_back(request);
    return request;
}

// A real client polls a socket here; this one only touches the record, as
// any client must, so the floor measured against it is the cheapest possible.
// A body filled at the end is copied in when the transfer ends.
int Plugin_HTTP_SendReceiveData(ftRequest_t* request) {
    unsigned polls;
    std::memcpy(&polls, request->hostPrivate0, sizeof polls);
    ++polls;
    std::memcpy(request->hostPrivate0, &polls, sizeof polls);
    if (transferResult == 1) {
        std::size_t length;
        const char* fill = fillOf(request, length);
        if (fill && !request->recvBuffer) {
            // A client that cannot get the room fails the transfer, with no body.
            request->recvBuffer = static_cast<unsigned char*>(std::malloc(length));
            if (!request->recvBuffer) return -1;
            std::memcpy(request->recvBuffer, fill, length);
            request->headLength = 0;
            request->contentLength = static_cast<int>(length);
        }
    }
    return transferResult;
}

void Plugin_HTTP_FreeObj(ftRequest_t* request) {
    std::size_t length;
    if (fillOf(request, length)) std::free(request->recvBuffer);
    unsigned place;
    std::memcpy(&place, request->hostPrivate0 + sizeof(unsigned), sizeof place);
    ftRequest_t* moved = transfers.back();
    transfers[place] = moved;
    std::memcpy(moved->hostPrivate0 + sizeof(unsigned), &place, sizeof place);
    transfers.pop_back();
    freedRecords.push_back(request);
}

int Plugin_Scr_GetNumParam() { return static_cast<int>(frame.argumentCount); }
char* Plugin_Scr_GetString(unsigned int index) {
    return index < frame.argumentCount ? const_cast<char*>(frame.arguments[index].text) : nullptr;
}
int Plugin_Scr_GetInt(unsigned int index) { return index < frame.argumentCount ? frame.arguments[index].number : 0; }
int Plugin_Scr_GetEntity(unsigned int index) { return index < frame.argumentCount ? frame.arguments[index].number : 0; }
int Scr_GetFunc(unsigned int index) { return index < frame.argumentCount ? frame.arguments[index].number : 0; }

void Plugin_Scr_AddInt(int value) {
    frame.pushed = Pushed::Int;
    frame.pushedNumber = value;
}
void Plugin_Scr_AddFloat(float value) {
    frame.pushed = Pushed::Float;
    frame.pushedFloat = value;
}
void Plugin_Scr_AddString(const char* text) {
    frame.pushed = Pushed::String;
    frame.pushedText.assign(text);
}
void Scr_AddString(const char* text) { Plugin_Scr_AddString(text); }
void Plugin_Scr_AddUndefined() { frame.pushed = Pushed::Undefined; }

short Scr_ExecThread(int, unsigned int) {
    if (frame.pushed == Pushed::Int) calledWith = frame.pushedNumber;
    frame.pushed = Pushed::Nothing;
    return 1;
}
short Scr_ExecEntThread(int, int, unsigned int) { return Scr_ExecThread(0, 1); }
void Scr_FreeThread(short) {}

}  // extern "C"

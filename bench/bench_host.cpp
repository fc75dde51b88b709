#include "bench_host.h"

#include <cstdarg>
#include <cstdio>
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
std::vector<ftRequest_t*> transfers;
// Records freed are handed out again in the order they were freed, so that
// requests opened again, by the same plugin or another, poll the same
// memory: where the records lie moves frame/floor/10000 from run to run by
// more than the pass costs beside it (frame/plugin/10000).
std::deque<ftRequest_t*> freedRecords;
int calledWith = 0;

std::uint64_t lines = 0;
std::string last;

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

// The record's first private word counts polls; the second is its place in transfers.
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
    transfers.push_back(request);
    return request;
}

// A real client polls a socket here; this one only touches the record, as
// any client must, so the floor measured against it is the cheapest possible.
int Plugin_HTTP_SendReceiveData(ftRequest_t* request) {
    unsigned polls;
    std::memcpy(&polls, request->hostPrivate0, sizeof polls);
    ++polls;
    std::memcpy(request->hostPrivate0, &polls, sizeof polls);
    return transferResult;
}

void Plugin_HTTP_FreeObj(ftRequest_t* request) {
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
void Plugin_Scr_AddFloat(float) { frame.pushed = Pushed::Float; }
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

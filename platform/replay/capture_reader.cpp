#include "capture_reader.h"

#include <pcap/pcap.h>

namespace qva_capture {

namespace {

// "link type LINUX_SLL (Linux cooked v1) is not Ethernet; ..."
std::string link_type_refusal(int link_type)
{
    const char *name = pcap_datalink_val_to_name(link_type);
    const char *description = pcap_datalink_val_to_description(link_type);
    std::string what = name ? name : std::to_string(link_type);
    if (description)
        what += std::string(" (") + description + ")";
    return "link type " + what +
           " is not Ethernet; capture on one Ethernet interface instead: tcpdump -i IFACE -w FILE";
}

}  // namespace

Reader::~Reader() { close(); }

bool Reader::open(const std::string &path, std::string &error)
{
    close();
    char errbuf[PCAP_ERRBUF_SIZE] = "";
    handle_ = pcap_open_offline_with_tstamp_precision(path.c_str(), PCAP_TSTAMP_PRECISION_MICRO, errbuf);
    if (!handle_) {
        error = errbuf;
        return false;
    }
    int link_type = pcap_datalink(handle_);
    if (link_type != DLT_EN10MB) {
        error = link_type_refusal(link_type);
        close();
        return false;
    }
    return true;
}

int Reader::first_time(uint64_t &usec, std::string &error)
{
    if (!has_ahead_) {
        ahead_rc_ = read(ahead_, ahead_error_);
        has_ahead_ = true;
    }
    usec = ahead_.usec;
    if (ahead_rc_ < 0)
        error = ahead_error_;
    return ahead_rc_;
}

int Reader::next(Frame &frame, std::string &error)
{
    if (has_ahead_) {
        has_ahead_ = false;
        frame = ahead_;
        if (ahead_rc_ < 0)
            error = ahead_error_;
        return ahead_rc_;
    }
    return read(frame, error);
}

void Reader::close()
{
    if (handle_)
        pcap_close(handle_);
    handle_ = nullptr;
    has_ahead_ = false;
}

int Reader::read(Frame &frame, std::string &error)
{
    if (!handle_)
        return 0;
    struct pcap_pkthdr *header = nullptr;
    const u_char *data = nullptr;
    int rc = pcap_next_ex(handle_, &header, &data);
    if (rc == PCAP_ERROR_BREAK)
        return 0;
    if (rc != 1) {
        error = pcap_geterr(handle_);
        return -1;
    }
    frame.usec = static_cast<uint64_t>(header->ts.tv_sec) * 1000000 + static_cast<uint64_t>(header->ts.tv_usec);
    frame.bytes = data;
    frame.len = header->caplen;
    frame.orig_len = header->len;
    return 1;
}

}  // namespace qva_capture

/*
 * Turns one small in-memory model into cluster analysis output in two forms: three JSON texts with
 * a CSV, and INSERT statements for the analysis database. Both forms take their communication
 * figures from the same index-based functions, so a test can compare either import with the same
 * numbers. The functions ending in "Of" and TotalElapse look for an override in the model first
 * and fall back to the formula. A rank's text is mapped to its place in the model's rank list
 * before a figure is computed from it. The model is set at construction, and the writers only read
 * it.
 */
#include "tests/support/ClusterOutputBuilder.h"

#include <fstream>
#include <initializer_list>
#include <tuple>
#include <sstream>
#include <stdexcept>

namespace Vorn::Test {

namespace {

// Seventeen significant digits let a finite double be read back unchanged. Binary fractions stay
// short (0.25 gives "0.25"), while a quotient such as 0.25 / 0.75 shows its rounding tail.
std::string Number(double value)
{
    std::ostringstream out;
    out.precision(17);
    out << value;
    return out.str();
}

// Adds the quotes and escapes nothing, so the model's names, hashes and ranks must hold no quote
// or backslash.
std::string Quoted(const std::string& text)
{
    return "\"" + text + "\"";
}

// Ranks "0" and "1" give "(0, 1)"; an empty list gives "()". The text serves as the group's key in
// the matrix and communication JSON and as rank_set in the SQL.
std::string RankSetOf(const std::vector<std::string>& ranks)
{
    std::string text = "(";
    for (size_t index = 0; index < ranks.size(); ++index) {
        text += (index == 0 ? "" : ", ") + ranks[index];
    }
    return text + ")";
}

// Index of `rank` in the model's rank list.
size_t RankIndex(const ClusterOutputModel& model, const std::string& rank)
{
    for (size_t index = 0; index < model.ranks.size(); ++index) {
        if (model.ranks[index] == rank) {
            return index;
        }
    }
    // A rank missing from the list gets index 0, and with it the figures of the first rank.
    return 0;
}

std::string TimeInfo(double start, double elapse, double transit, double wait)
{
    const double sync = ClusterOutputBuilder::SYNC;
    return "{\"Start Timestamp(us)\": " + Number(start) + ", \"Elapse Time(ms)\": " + Number(elapse) +
           ", \"Transit Time(ms)\": " + Number(transit) + ", \"Synchronization Time(ms)\": " + Number(sync) +
           ", \"Wait Time(ms)\": " + Number(wait) + ", \"Idle Time(ms)\": " + Number(ClusterOutputBuilder::IDLE) +
           ", \"Synchronization Time Ratio\": " + Number(sync / (sync + transit)) +
           ", \"Wait Time Ratio\": " + Number(wait / (wait + transit)) + "}";
}

// MB over ms equals GB/s, so the quotient needs no conversion factor: 4 MB in 0.5 ms is 8 GB/s.
// The time must not be zero. The size distribution is fixed, and AnalysisSql repeats its numbers
// in the bandwidth rows.
std::string Transport(double size, double time)
{
    return "{\"Bandwidth(GB/s)\": " + Number(size / time) + ", \"Transit Size(MB)\": " + Number(size) +
           ", \"Transit Time(ms)\": " + Number(time) + ", \"Size Distribution\": {\"4\": [3, 1.5]}}";
}

}  // namespace

ClusterOutputModel ClusterOutputModel::Fixture()
{
    ClusterOutputModel model;
    model.ranks = {"0", "1"};
    model.steps = {1};
    // The values follow the member order of Group: ranks, hash, pgName, type, groupId.
    model.groups = {{{"0", "1"}, "g01", "dp", "dp", "0"}};
    model.operators = {{"allreduce_1", 0}, {"broadcast_2", 0}};
    return model;
}

// Inside the initializer's parentheses the name means the parameter, which is moved into the
// member of the same name.
ClusterOutputBuilder::ClusterOutputBuilder(ClusterOutputModel model) : model(std::move(model)) {}

// The step is an index into the model's steps, not the step number: step 1 of the fixture has
// index 0. Its operator 1 on rank 1 starts at 1000 + 0 + 10 + 1 = 1011. Starts within a step stay
// distinct while there are at most ten ranks.
double ClusterOutputBuilder::StartMicroseconds(size_t step, size_t op, size_t rank)
{
    return 1000.0 + 100.0 * static_cast<double>(step) + 10.0 * static_cast<double>(op) + static_cast<double>(rank);
}

double ClusterOutputBuilder::Elapse(size_t op, size_t rank)
{
    return 2.0 + static_cast<double>(op) + 0.5 * static_cast<double>(rank);
}

// Stays at 0.5 or more, which keeps the bandwidths and ratios computed from it away from a
// division by zero.
double ClusterOutputBuilder::Transit(size_t op, size_t rank)
{
    return 0.5 + static_cast<double>(op) + 0.25 * static_cast<double>(rank);
}

// Rank 0 waits 0 ms, so its wait ratio is 0; the operator plays no part.
double ClusterOutputBuilder::Wait(size_t rank)
{
    return 0.5 * static_cast<double>(rank);
}

double ClusterOutputBuilder::SdmaSize(size_t op)
{
    return 4.0 + static_cast<double>(op);
}

double ClusterOutputBuilder::LinkSize(size_t op)
{
    return 2.0 + static_cast<double>(op);
}

// Has no override in the model, so a link size set there changes the bandwidth too: 8 MB for
// operator 0 gives 8 / 0.5 = 16 GB/s.
double ClusterOutputBuilder::LinkTime(size_t op)
{
    return 0.5 + static_cast<double>(op);
}

// The override is found by operator name, so operators sharing a name share it, whatever their
// group. The index must be a valid position in the model's operators.
double ClusterOutputBuilder::LinkSizeOf(size_t op) const
{
    const auto set = model.linkSizes.find(model.operators[op].name);
    return set == model.linkSizes.end() ? LinkSize(op) : set->second;
}

double ClusterOutputBuilder::SdmaSizeOf(size_t op) const
{
    const auto set = model.sdmaSizes.find(model.operators[op].name);
    return set == model.sdmaSizes.end() ? SdmaSize(op) : set->second;
}

// With a total set for the rank, splits it unevenly over the operators of this operator's group. A
// total of 6 ms over two operators makes 1 + 2 = 3 shares, so the first gets 2 ms and the second 4
// ms. The total is looked up by rank alone, so a rank in two groups has it split in full within
// both.
double ClusterOutputBuilder::ElapseOf(size_t op, const std::string& rank) const
{
    const auto set = model.totalElapse.find(rank);
    if (set == model.totalElapse.end()) {
        return Elapse(op, RankIndex(model, rank));
    }
    // The k-th operator of the group (from 0) takes k + 1 shares of the total.
    size_t position = 0;
    size_t count = 0;
    for (size_t o = 0; o < model.operators.size(); ++o) {
        if (model.operators[o].group == model.operators[op].group) {
            // The count is read before it grows, so it equals the number of group operators in
            // front of this one.
            position = o == op ? count : position;
            ++count;
        }
    }
    // Sum of 1 to count. The count is at least 1, because the operator itself matches its own
    // group, so the division below is defined.
    const double shares = static_cast<double>(count * (count + 1) / 2);
    return set->second * static_cast<double>(position + 1) / shares;
}

// Returns a set total as it stands instead of adding up the shares, which could differ by
// rounding. Otherwise it sums the formula: rank 1 of the fixture gets 2.5 + 3.5 = 6 ms. A group
// without operators then gives 0.
double ClusterOutputBuilder::TotalElapse(size_t group, const std::string& rank) const
{
    if (const auto set = model.totalElapse.find(rank); set != model.totalElapse.end()) {
        return set->second;
    }
    double elapse = 0;
    for (size_t o = 0; o < model.operators.size(); ++o) {
        if (model.operators[o].group == group) {
            elapse += Elapse(o, RankIndex(model, rank));
        }
    }
    return elapse;
}

// The rank set is an array of quoted ranks here, unlike the "(0, 1)" text used as a key in the
// other JSON outputs.
std::string ClusterOutputBuilder::GroupJson() const
{
    std::string text = "{\"comm_group_parallel_info\": [";
    for (size_t index = 0; index < model.groups.size(); ++index) {
        const ClusterOutputModel::Group& group = model.groups[index];
        std::string ranks;
        for (const std::string& rank : group.ranks) {
            ranks += (ranks.empty() ? "" : ", ") + Quoted(rank);
        }
        // The conditional yields a plain character pointer, so one side has to be a std::string
        // for the plus to compile.
        text += (index == 0 ? "" : ", ") + std::string("{\"type\": ") + Quoted(group.type) +
                ", \"group_name\": " + Quoted(group.hash) + ", \"group_id\": " + Quoted(group.groupId) +
                ", \"pg_name\": " + Quoted(group.pgName) + ", \"rank_set\": [" + ranks + "]}";
    }
    return text + "]}";
}

// Nests rank set, step, operator and link, as in "(0, 1)", "step1", "allreduce_1@g01", "0-1".
// Groups need different rank sets, or the outer object would repeat a key.
std::string ClusterOutputBuilder::MatrixJson() const
{
    std::string text = "{";
    for (size_t g = 0; g < model.groups.size(); ++g) {
        const ClusterOutputModel::Group& group = model.groups[g];
        text += (g == 0 ? "" : ", ") + Quoted(RankSetOf(group.ranks)) + ": {";
        for (size_t s = 0; s < model.steps.size(); ++s) {
            text += (s == 0 ? "" : ", ") + Quoted("step" + std::to_string(model.steps[s])) + ": {";
            // A flag decides on the comma, since the group's first operator need not be the first
            // in the model's list.
            bool firstOperator = true;
            for (size_t o = 0; o < model.operators.size(); ++o) {
                if (model.operators[o].group != g) {
                    continue;
                }
                text += (firstOperator ? "" : ", ") + Quoted(model.operators[o].name + "@" + group.hash) + ": {";
                firstOperator = false;
                bool firstLink = true;
                for (const std::string& source : group.ranks) {
                    for (const std::string& destination : group.ranks) {
                        // Both directions are written, so two ranks give "0-1" and "1-0". A group
                        // of one rank leaves the operator's object empty.
                        if (source == destination) {
                            continue;
                        }
                        text += (firstLink ? "" : ", ") + Quoted(source + "-" + destination) +
                                ": {\"Transport Type\": \"PLOVEX\", \"Transit Time(ms)\": " + Number(LinkTime(o)) +
                                ", \"Transit Size(MB)\": " + Number(LinkSizeOf(o)) +
                                ", \"Bandwidth(GB/s)\": " + Number(LinkSizeOf(o) / LinkTime(o)) +
                                ", \"Op Name\": " + Quoted(model.operators[o].name) + "}";
                        firstLink = false;
                    }
                }
                text += "}";
            }
            text += "}";
        }
        text += "}";
    }
    return text + "}";
}

// Uses the same outer keys as MatrixJson, but below an operator come ranks instead of links. With
// totals on, a "Total Op Info" entry follows the operators of the step.
std::string ClusterOutputBuilder::CommunicationJson() const
{
    std::string text = "{";
    for (size_t g = 0; g < model.groups.size(); ++g) {
        const ClusterOutputModel::Group& group = model.groups[g];
        text += (g == 0 ? "" : ", ") + Quoted(RankSetOf(group.ranks)) + ": {";
        for (size_t s = 0; s < model.steps.size(); ++s) {
            text += (s == 0 ? "" : ", ") + Quoted("step" + std::to_string(model.steps[s])) + ": {";
            bool firstOperator = true;
            for (size_t o = 0; o < model.operators.size(); ++o) {
                if (model.operators[o].group != g) {
                    continue;
                }
                text += (firstOperator ? "" : ", ") + Quoted(model.operators[o].name + "@" + group.hash) + ": {";
                firstOperator = false;
                for (size_t r = 0; r < group.ranks.size(); ++r) {
                    // The position in the group serves for the comma alone; the figures need the
                    // position in the model's rank list. In a group holding just rank "1" these
                    // are 0 and 1.
                    const size_t rank = RankIndex(model, group.ranks[r]);
                    const double transit = Transit(o, rank);
                    text += (r == 0 ? "" : ", ") + Quoted(group.ranks[r]) + ": {\"Communication Time Info\": " +
                            TimeInfo(StartMicroseconds(s, o, rank), ElapseOf(o, group.ranks[r]), transit, Wait(rank)) +
                            ", \"Communication Bandwidth Info\": {\"SDMA\": " + Transport(SdmaSizeOf(o), transit) +
                            ", \"RDMA\": " + Transport(2.0, transit / 2.0) + "}}";
                }
                text += "}";
            }
            if (model.withTotals) {
                // The comma depends on whether an operator was written, so a group without
                // operators still gives valid JSON.
                text += std::string(firstOperator ? "" : ", ") + "\"Total Op Info\": {";
                for (size_t r = 0; r < group.ranks.size(); ++r) {
                    const size_t rank = RankIndex(model, group.ranks[r]);
                    const double elapse = TotalElapse(g, group.ranks[r]);
                    double transit = 0;
                    double wait = 0;
                    // Transit and wait have no override and are summed from the formulas. Rank 1
                    // of the fixture gets 0.75 + 1.75 = 2.5 ms transit and 0.5 + 0.5 = 1 ms wait.
                    // TimeInfo derives the ratios from these sums, not from the operators' ratios.
                    for (size_t o = 0; o < model.operators.size(); ++o) {
                        if (model.operators[o].group == g) {
                            transit += Transit(o, rank);
                            wait += Wait(rank);
                        }
                    }
                    text += (r == 0 ? "" : ", ") + Quoted(group.ranks[r]) + ": {\"Communication Time Info\": " +
                            TimeInfo(0, elapse, transit, wait) + "}";
                }
                text += "}";
            }
            text += "}";
        }
        text += "}";
    }
    return text + "}";
}

// The step is the bare number here, without the "step" prefix of the JSON keys.
std::string ClusterOutputBuilder::StepTraceCsv() const
{
    std::string text =
        "Step,Type,Index,Computing,Communication(Not Overlapped),Overlapped,Communication,Free,Stage,Bubble,"
        "Communication(Not Overlapped and Exclude Receive),Preparing,DP Index,PP Index,TP Index\n";
    for (const int step : model.steps) {
        for (size_t r = 0; r < model.ranks.size(); ++r) {
            // Rank index 1 has base 20: computing 20, not overlapped 10, overlapped 5,
            // communication 15, stage 40. Half plus a quarter keeps communication equal to its two
            // parts. AnalysisSql repeats these formulas, so a change here has to be made there as
            // well.
            const double base = 10.0 * static_cast<double>(r + 1);
            text += std::to_string(step) + ",rank," + model.ranks[r] + "," + Number(base) + "," +
                    Number(base / 2) + "," + Number(base / 4) + "," + Number(base * 0.75) + "," + Number(1.5) +
                    "," + Number(base * 2) + ",0," + Number(base / 8) + "," + Number(0.5) + "," +
                    std::to_string(r) + ",0,0\n";
        }
    }
    return text;
}

// Writes the groups first, then per step the step trace and the communication rows, and last the
// rows that do not depend on a step. The "Total Op Info" rows are written whatever withTotals
// says, since that flag governs the JSON.
std::string ClusterOutputBuilder::AnalysisSql() const
{
    std::string sql;
    // Joins ready-made SQL literals into "(a, b)". A length of 1 means that just the bracket is
    // there, so no comma is due. Text items must arrive with their single quotes on.
    const auto values = [](std::initializer_list<std::string> items) {
        std::string text = "(";
        for (const std::string& item : items) {
            text += (text.size() == 1 ? "" : ", ") + item;
        }
        return text + ")";
    };
    for (size_t g = 0; g < model.groups.size(); ++g) {
        const ClusterOutputModel::Group& group = model.groups[g];
        sql += "INSERT INTO CommunicationGroupMapping(group_name, rank_set, pg_name) VALUES " +
               values({"'" + group.hash + "'", "'" + RankSetOf(group.ranks) + "'", "'" + group.pgName + "'"}) + ";\n";
    }
    for (size_t s = 0; s < model.steps.size(); ++s) {
        const std::string step = "'step" + std::to_string(model.steps[s]) + "'";
        for (size_t r = 0; r < model.ranks.size(); ++r) {
            const double base = 10.0 * static_cast<double>(r + 1);
            // The column "index" is quoted because INDEX is an SQL keyword. Preparing comes before
            // the exclude-receive column here, the reverse of the CSV, and the values follow that
            // order.
            sql += "INSERT INTO ClusterStepTraceTime(\"index\", type, step, computing, communication_not_overlapped, "
                   "overlapped, communication, free, stage, bubble, preparing, "
                   "communication_not_overlapped_and_exclude_receive, dp_index, pp_index, tp_index) VALUES " +
                   values({"'" + model.ranks[r] + "'", "'rank'", step, Number(base), Number(base / 2),
                           Number(base / 4), Number(base * 0.75), Number(1.5), Number(base * 2), "0", Number(0.5),
                           Number(base / 8), std::to_string(r), "0", "0"}) +
                   ";\n";
        }
        for (size_t g = 0; g < model.groups.size(); ++g) {
            const ClusterOutputModel::Group& group = model.groups[g];
            const std::string hash = "'" + group.hash + "'";
            for (const std::string& rankText : group.ranks) {
                const size_t rank = RankIndex(model, rankText);
                const std::string rankValue = "'" + rankText + "'";
                double transitSum = 0;
                double waitSum = 0;
                for (size_t o = 0; o < model.operators.size(); ++o) {
                    if (model.operators[o].group != g) {
                        continue;
                    }
                    const std::string op = "'" + model.operators[o].name + "'";
                    const double transit = Transit(o, rank);
                    transitSum += transit;
                    waitSum += Wait(rank);
                    sql += "INSERT INTO ClusterCommunicationTime(step, rank_id, trell_op_name, group_name, "
                           "start_timestamp, elapsed_time, transit_time, synchronization_time, wait_time, idle_time) "
                           "VALUES " +
                           values({step, rankValue, op, hash, Number(StartMicroseconds(s, o, rank)),
                                   Number(ElapseOf(o, rankText)), Number(transit), Number(SYNC), Number(Wait(rank)),
                                   Number(IDLE)}) +
                           ";\n";
                    // Gives one row per transport with the sizes and times of CommunicationJson:
                    // for operator 0 on rank 0, SDMA 4 MB in 0.5 ms and RDMA 2 MB in 0.25 ms, both
                    // 8 GB/s. The trailing "4", "3" and "1.5" match the size distribution in
                    // Transport.
                    for (const auto& [band, size, time] :
                         {std::tuple<const char*, double, double>{"SDMA", SdmaSizeOf(o), transit},
                          std::tuple<const char*, double, double>{"RDMA", 2.0, transit / 2.0}}) {
                        sql += "INSERT INTO ClusterCommunicationBandwidth(step, rank_id, group_name, trell_op_name, "
                               "band_type, transit_size, transit_time, bandwidth, large_packet_ratio, package_size, "
                               "count, total_duration) VALUES " +
                               values({step, rankValue, hash, op, "'" + std::string(band) + "'", Number(size),
                                       Number(time), Number(size / time), "0", "4", "3", "1.5"}) +
                               ";\n";
                    }
                    // The current rank is the source, so the loop over the group's ranks around
                    // this one yields each link in both directions.
                    for (const std::string& destination : group.ranks) {
                        if (destination != rankText) {
                            sql += "INSERT INTO ClusterCommunicationMatrix(step, group_name, trell_op_name, src_rank, "
                                   "dst_rank, transport_type, transit_size, transit_time, bandwidth) VALUES " +
                                   values({step, hash, op, rankValue, "'" + destination + "'", "'PLOVEX'",
                                           Number(LinkSizeOf(o)), Number(LinkTime(o)),
                                           Number(LinkSizeOf(o) / LinkTime(o))}) +
                                   ";\n";
                        }
                    }
                }
                // One total per step, group and rank, with start 0 as in the JSON. It is written
                // even when the group has no operators.
                sql += "INSERT INTO ClusterCommunicationTime(step, rank_id, trell_op_name, group_name, start_timestamp, "
                       "elapsed_time, transit_time, synchronization_time, wait_time, idle_time) VALUES " +
                       values({step, rankValue, "'Total Op Info'", hash, "0", Number(TotalElapse(g, rankText)), Number(transitSum),
                               Number(SYNC), Number(waitSum), Number(IDLE)}) +
                       ";\n";
            }
        }
    }
    // The data-parallel size and the world size both equal the rank count, in line with the DP
    // index of the step rows, which runs from 0 to that count less one.
    sql += "INSERT INTO ClusterBaseInfo(distributed_args) VALUES ('{\"tensor_model_parallel_size\": 1, "
           "\"pipeline_model_parallel_size\": 1, \"data_parallel_size\": " +
           std::to_string(model.ranks.size()) +
           ", \"context_parallel_size\": 1, \"expert_model_parallel_size\": 1, \"world_size\": " +
           std::to_string(model.ranks.size()) + ", \"sequence_parallel\": false}');\n";
    sql += "INSERT INTO HostInfo(hostUid, hostName) VALUES (1, 'host-a');\n";
    for (size_t r = 0; r < model.ranks.size(); ++r) {
        // The rank goes in without quotes, unlike in the other tables, so the model's ranks must
        // be numbers. Host uid 1 refers to the HostInfo row above.
        sql += "INSERT INTO RankDeviceMap(rankId, deviceId, hostUid) VALUES (" + model.ranks[r] + ", " +
               std::to_string(r) + ", 1);\n";
    }
    return sql;
}

void ClusterOutputBuilder::WriteText(const std::filesystem::path& path, const std::string& text)
{
    // Binary mode keeps "\n" from becoming "\r\n" on Windows, and an existing file is replaced.
    // The folder must exist already.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    // A failed open also leaves the stream in a failed state, so this one test covers it together
    // with a failed write.
    if (!out) {
        throw std::runtime_error("cannot write " + path.string());
    }
}

void ClusterOutputBuilder::WriteAll(const std::filesystem::path& folder) const
{
    // An existing folder is no error, so a second call overwrites the four files and leaves others
    // in place.
    std::filesystem::create_directories(folder);
    WriteText(folder / GROUP_FILE, GroupJson());
    WriteText(folder / MATRIX_FILE, MatrixJson());
    WriteText(folder / COMMUNICATION_FILE, CommunicationJson());
    WriteText(folder / STEP_FILE, StepTraceCsv());
}

}  // namespace Vorn::Test

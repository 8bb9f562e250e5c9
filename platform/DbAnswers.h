// The answers a run got from the definition tables, kept in a file beside them for the next
// run. A small conversion asks the same few questions every time, and answering them from
// SQLite (its schema read, the statements' compilation, the file's locks) cost more than the
// conversion itself. The tables stay the only source: the file names the state of the tables
// it was answered from, and is ignored as soon as they change.
#pragma once

#include <cstddef>
#include <deque>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/DbTables.h"

namespace melvane {

class DbAnswers {
public:
    // The file that keeps the answers of tablesFile.
    static std::string FileFor(const std::string &tablesFile);
    // The key of one question: the statement's text and its parameters.
    static std::string Key(const std::string &sql, const std::vector<DbValue> &parameters);
    // The question a key asks, so that it can be asked again; false when the key is damaged.
    static bool Question(std::string_view key, std::string &sql, std::vector<DbValue> &parameters);
    // The columns and rows an answer holds; false, both empty, when it is damaged.
    static bool Decode(std::string_view answer, std::vector<std::string> &columns,
                       std::vector<std::vector<DbValue>> &rows);

    // Reads the answers kept for tables in the state named by fingerprint; false, holding
    // none, when there are none, they were answered from another state, the file is damaged,
    // larger than MostBytes or not a regular file (a FIFO there is never opened to wait on).
    bool Load(const std::string &file, const std::string &fingerprint);
    // The same from the text of such a file.
    bool Parse(std::string text, const std::string &fingerprint);
    // The text of a file holding entries (each a key and an answer, with their lengths) for
    // tables in the state fingerprint.
    static std::string FileText(const std::string &fingerprint, std::string_view entries);
    // The keys of the answers held.
    std::vector<std::string> Keys() const;
    // The answer kept for key: true with columns and rows set, false when there is none (or
    // it cannot be read back, and then every kept answer is dropped).
    bool Find(std::string_view key, std::vector<std::string> &columns, std::vector<std::vector<DbValue>> &rows);
    // Each answer Find gave since the answers were read or restarted, as its key and answer,
    // in the order given (a key given twice is there twice). Dropped answers stay here.
    const std::vector<std::pair<std::string_view, std::string_view>> &Given() const { return GivenAnswers; }
    // Keeps an answer, until the file would grow past MostBytes.
    void Record(const std::string &key, const std::vector<std::string> &columns,
                const std::vector<std::vector<DbValue>> &rows);
    // Forgets every answer; those recorded afterwards are for tables in the state fingerprint
    // (none are recorded when it is empty).
    void Restart(const std::string &fingerprint);
    // Keeps every answer, now for tables in the state fingerprint (the same content under
    // another name): they are written again under it, or, when it is empty, still given but
    // neither recorded to nor written.
    void Restamp(const std::string &fingerprint);
    // The state of the tables the answers are for; empty when none are kept.
    const std::string &Fingerprint() const { return Stamp; }
    // Whether answers were recorded since the file was read.
    bool Changed() const { return Recorded; }
    // Writes every answer to file, replacing it in one rename; false when it cannot be written.
    bool Save(const std::string &file) const;

    // The most a file may hold, and so the most a start reads. The answers of the runs on one
    // set of tables take some tens of kilobytes (a question a run asks is about a log it met,
    // and the receiver has some hundreds); beyond the bound a run's answers start a new file.
    static constexpr std::size_t MostBytes = std::size_t{1} << 20;

private:
    void Clear();
    // Drops every answer from use and from the file, keeping the bytes given answers point to.
    void Drop();

    std::string Stamp;
    // The file as read. Its entries are answered in place: nothing of it is copied or moved.
    std::string Text;
    std::size_t EntriesAt = 0;
    // The entries recorded since, each a key and an answer as the file holds them; a deque,
    // so that the views into them stay valid as it grows.
    std::deque<std::string> Added;
    // The first of them the file still holds (those before were dropped).
    std::size_t AddedFrom = 0;
    std::size_t Bytes = 0;
    bool Recorded = false;
    // Each entry's key and answer, as views into Text or Added.
    std::unordered_map<std::string_view, std::string_view> Index;
    std::vector<std::pair<std::string_view, std::string_view>> GivenAnswers;
};

}  // namespace melvane

/*
 * Turns QtKeychain's signal-based jobs into coroutines that give a Result. Each operation sets up
 * its own job and hands it to one shared runner, which starts it, waits for finished and
 * translates the outcome.
 */
#include "platform/keychain.h"

#include <QCoro/QCoroSignal>
#include <memory>
#include <qt6keychain/keychain.h>

namespace Keychain {

namespace {

template<typename Job>
QCoro::Task<Result> run(std::unique_ptr<Job> job)
{
    // The unique_ptr owns the job, and its results are read after finished; a job that deleted
    // itself would be freed twice.
    job->setAutoDelete(false);
    job->setInsecureFallback(false);
    job->start();
    co_await qCoro(job.get(), &QKeychain::Job::finished);
    Result result;
    result.ok = job->error() == QKeychain::NoError;
    // A missing entry has ok false as well, so notFound is what tells it from a real failure.
    result.notFound = job->error() == QKeychain::EntryNotFound;
    if (!result.ok)
        result.error = job->errorString();
    // Only the read job has textData(), so the branch must not be compiled for the others.
    if constexpr (std::is_same_v<Job, QKeychain::ReadPasswordJob>) {
        if (result.ok)
            result.value = job->textData();
    }
    co_return result;
}

} // namespace

// Taken by value, so the coroutine keeps its own copies while suspended.
QCoro::Task<Result> read(QString service, QString key)
{
    auto job = std::make_unique<QKeychain::ReadPasswordJob>(service);
    job->setKey(key);
    co_return co_await run(std::move(job));
}

QCoro::Task<Result> write(QString service, QString key, QString value)
{
    auto job = std::make_unique<QKeychain::WritePasswordJob>(service);
    job->setKey(key);
    job->setTextData(value);
    co_return co_await run(std::move(job));
}

QCoro::Task<Result> remove(QString service, QString key)
{
    auto job = std::make_unique<QKeychain::DeletePasswordJob>(service);
    job->setKey(key);
    co_return co_await run(std::move(job));
}

} // namespace Keychain

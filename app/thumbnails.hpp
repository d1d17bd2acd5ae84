#pragma once
// Queue thumbnails, made in the background on the shared work pool and handed
// over one by one as each is ready, roughly in the order they were asked for.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "converter/records.hpp"

namespace marrowfen::app {

class ThumbnailQueue {
public:
    // Called on a worker thread with a file's id and its thumbnail data URL. A
    // file whose thumbnail cannot be made gets no call.
    using Deliver = std::function<void(const std::string& id, const std::string& dataUrl)>;

    explicit ThumbnailQueue(Deliver deliver);
    ThumbnailQueue(const ThumbnailQueue&) = delete;
    ThumbnailQueue& operator=(const ThumbnailQueue&) = delete;
    ~ThumbnailQueue();  // closes

    void add(const std::vector<converter::ImageFile>& files);
    // Forgets these files: what has not been made is not made, and nothing
    // already being made is delivered.
    void drop(const std::vector<std::string>& ids);
    // Drops everything and waits for the thumbnails being made; nothing is
    // delivered afterwards.
    void close();

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace marrowfen::app

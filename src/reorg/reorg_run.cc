// The steps every reorganisation shares: arguments, names, the save file,
// the new fileblock, the end of the copy pass, the clean-up.
#include "reorg/reorg_run.h"

#include <cstring>

#include "access/open_close.h"
#include "fileblock/header_format.h"
#include "fileio/copy_file.h"
#include "fileio/dos_file.h"
#include "frame/memory.h"
#include "frame/process_data.h"
#include "pager/page_format.h"

namespace tormeld::reorg {
namespace {

using frame::failed;

// Closes the fileblock; when the close fails it is released all the same
// (its pages dropped: the writing mark on disk then asks for a rebuild),
// so that no open fileblock is left behind. The close's code stays.
void closeFileBlock(ProcessData* pd, FileBlock** fb) {
  if (*fb == nullptr) return;
  if (KWCLOSEFILEBLOCK(pd, fb) != 0 && *fb != nullptr) {
    frame::KeepError keep(pd);
    access::releaseFileBlock(pd, *fb, fb);
  }
  *fb = nullptr;
}

void removeFile(ProcessData* pd, const char* name) {
  FileVar file;
  if (!fileio::assign(&file, name)) return;
  fileio::remove(pd, &file);
}

}  // namespace

ReorgRun::ReorgRun(ProcessData* pd, const FileBlockLayout& layout, const Callbacks& callbacks)
    : pd_(pd), layout_(layout), callbacks_(callbacks), report_(pd, names_.report) {
  save_.handle = -1;
}

ReorgRun::~ReorgRun() {
  if (finished_) return;
  frame::KeepError keep(pd_);
  if (save_.handle != -1) fileio::close(pd_, &save_);
  releaseBlock(oldRecord);
  releaseBlock(newRecord);
  report_.close();
  closeFileBlock(pd_, &fb_);
  // Before the save file is deleted it holds every record: the new files
  // are only a part of them and go, so that the next call carries on.
  if (created_ && !saveDeleted_ && fileio::exists(pd_, names_.save)) {
    KWDELETEFILEBLOCK(pd_, names_.fileBlock);
  }
}

void ReorgRun::releaseBlock(WorkBlock& block) {
  if (block.bytes != nullptr) frame::release(pd_, block.bytes, static_cast<uint16_t>(block.size));
  block = WorkBlock{};
}

bool ReorgRun::grow(WorkBlock& block, int32_t size) {
  if (block.bytes != nullptr && block.size >= size) return true;
  releaseBlock(block);
  void* bytes = size <= 0xFFFF ? frame::allocate(pd_, static_cast<uint16_t>(size)) : nullptr;
  if (bytes == nullptr) {
    frame::setError(pd_, KW_ERR_NO_BUFFER);
    return false;
  }
  block.bytes = static_cast<uint8_t*>(bytes);
  block.size = size;
  return true;
}

bool ReorgRun::checkArguments(int32_t oldRecordLength, int32_t maxLength) {
  const FileBlockLayout& l = layout_;
  if (l.numberOfKeys != 0 && callbacks_.buildKey == nullptr) {
    frame::setError(pd_, KW_ERR_REORG_NO_BUILD_KEY);
    return false;
  }
  if (callbacks_.changeDatS == nullptr) {
    frame::setError(pd_, KW_ERR_REORG_NO_CHANGE_DATS);
    return false;
  }
  if (!splitReorgName(pd_, l.name, &names_)) return false;
  if (oldRecordLength > maxLength || l.recordLength > maxLength) {
    frame::setError(pd_, KW_ERR_RECORD_OVER_64K);
    return false;
  }
  // What making the new fileblock would refuse, refused before anything on
  // disk changes.
  if (oldRecordLength < fileblock::kMinRecordSize || l.recordLength < fileblock::kMinRecordSize) {
    frame::setError(pd_, KW_ERR_BAD_RECORD_SIZE);
    return false;
  }
  if (l.numberOfKeys < 0 || l.numberOfKeys > fileblock::kMaxKeys ||
      (l.numberOfKeys > 0 && l.keys == nullptr)) {
    frame::setError(pd_, KW_ERR_BAD_NUMBER_OF_KEYS);
    return false;
  }
  for (int k = 0; k < l.numberOfKeys; ++k) {
    if (l.keys[k].keyLength < 1 || l.keys[k].keyLength > pager::page::kMaxKeyLength) {
      frame::setError(pd_, KW_ERR_BAD_KEY_LENGTH);
      return false;
    }
  }
  return true;
}

bool ReorgRun::moveToSaveFile() {
  const bool saveExists = fileio::exists(pd_, names_.save);
  const bool dataExists = fileio::exists(pd_, names_.data);
  frame::clearErrorState(pd_);
  if (saveExists && dataExists) {
    frame::setError(pd_, KW_ERR_DATA_AND_SAVE_FILE);
    return false;
  }
  FileVar data;
  fileio::assign(&data, names_.data);
  fileio::rename(pd_, &data, names_.save);
  if (!failed(pd_)) return true;
  if (pd_->errorCode == KW_ERR_ACCESS_DENIED) {
    frame::setError(pd_, KW_ERR_LOCKED_AT_ENTRY);
    return false;
  }
  if (saveExists) {
    // An earlier run stopped after its rename: carry on from its save file.
    frame::clearErrorState(pd_);
    return true;
  }
  if (!names_.separateSave) {
    frame::setError(pd_, KW_ERR_DATA_FILE_NOT_FOUND);
    return false;
  }
  // A save file elsewhere (another drive cannot be renamed to): a copy,
  // made durable before the data file is given up. A copy that fails is
  // removed again, so that the data file stays the only one.
  frame::clearErrorState(pd_);
  removeFile(pd_, names_.index);
  frame::clearErrorState(pd_);
  fileio::copyFile(pd_, names_.data, names_.save, false);
  if (!failed(pd_)) {
    fileio::assign(&save_, names_.save);
    fileio::reset(pd_, &save_, false, false);
    bool committed = false;
    if (!failed(pd_)) fileio::flush(pd_, &save_, &committed, false);
    if (save_.handle != -1) {
      frame::KeepError keep(pd_);
      fileio::close(pd_, &save_);
    }
    save_.handle = -1;
  }
  if (failed(pd_)) {
    frame::KeepError keep(pd_);
    removeFile(pd_, names_.save);
    return false;
  }
  return true;
}

bool ReorgRun::check(int32_t oldRecordLength, int32_t maxLength) {
  frame::clearErrorState(pd_);
  return checkArguments(oldRecordLength, maxLength);
}

bool ReorgRun::start() {
  if (!moveToSaveFile()) return false;
  created_ = true;
  if (KWCREATEFILEBLOCK(pd_, layout_.name, layout_.recordLength, layout_.numberOfKeys,
                        layout_.keys) != 0) {
    return false;
  }
  if (KWOPENFILEBLOCK(pd_, &fb_, layout_.name, 0, 0, 0, 0) != 0) {
    fb_ = nullptr;
    return false;
  }
  fileio::assign(&save_, names_.save);
  fileio::reset(pd_, &save_, false, false);
  if (failed(pd_)) save_.handle = -1;
  return !failed(pd_);
}

bool ReorgRun::endCopyPass(int32_t* records) {
  // The new data file is durable before the save file goes.
  if (KWFLUSHFILEBLOCK(pd_, fb_) != 0) return false;
  fileio::close(pd_, &save_);
  save_.handle = -1;
  if (failed(pd_)) return false;
  FileVar save;
  fileio::assign(&save, names_.save);
  fileio::remove(pd_, &save);
  if (failed(pd_)) return false;
  saveDeleted_ = true;
  return KWUSEDRECS(pd_, fb_, records) == 0;
}

void ReorgRun::finish() {
  releaseBlock(oldRecord);
  releaseBlock(newRecord);
  frame::clearErrorState(pd_);
  const bool reportClosed = report_.close();
  closeFileBlock(pd_, &fb_);
  if (pd_->errorCode == 0 && !reportClosed) frame::setError(pd_, kReportFileError);
  finished_ = true;
}

bool ReorgRun::buildKey(const void* record, int k, uint8_t* key) {
  frame::clearErrorState(pd_);
  key[0] = 0;
  callbacks_.buildKey(const_cast<void*>(record), static_cast<int16_t>(k),
                      reinterpret_cast<char*>(key),
                      callbacks_.user != nullptr ? callbacks_.user->buildKey : 0);
  // The key is read no further than its buffer, whatever the callback left.
  key[255] = 0;
  if (!failed(pd_)) return true;
  frame::setError(pd_, KW_ERR_BUILD_KEY_CALLBACK);
  return false;
}

bool ReorgRun::progress(int k, int32_t a, int32_t b, const void* record, int32_t length) {
  if (callbacks_.progress == nullptr) return true;
  frame::clearErrorState(pd_);
  callbacks_.progress(static_cast<int16_t>(k), a, b, const_cast<void*>(record),
                      static_cast<int16_t>(static_cast<uint16_t>(length)),
                      callbacks_.user != nullptr ? callbacks_.user->progress : 0);
  if (!failed(pd_)) return true;
  frame::setError(pd_, KW_ERR_REORG_ABORTED);
  return false;
}

bool ReorgRun::changeRecord(void* oldRecord, void* newRecord, int16_t* length) {
  frame::clearErrorState(pd_);
  const bool keep =
      callbacks_.changeDatS(oldRecord, newRecord, length,
                            callbacks_.user != nullptr ? callbacks_.user->changeDatS : 0) != 0;
  frame::clearErrorState(pd_);
  return keep;
}

}  // namespace tormeld::reorg

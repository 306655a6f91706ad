// Transactions: a group of registry changes that other processes see all at once or not at all.
#pragma once

#include "qxplat/guid.h"
#include "qxplat/kernel.h"

#define TRANSACTION_DO_NOT_PROMOTE 0x00000001u

extern "C" {
// A new transaction, closed with CloseHandle (closing it uncommitted rolls it back). UOW,
// IsolationLevel and IsolationFlags are reserved (zero). A non-zero Timeout other than INFINITE
// aborts the transaction once that many milliseconds have passed without a commit.
// INVALID_HANDLE_VALUE on failure, with the reason from GetLastError.
HANDLE WINAPI CreateTransaction(LPSECURITY_ATTRIBUTES lpTransactionAttributes, LPGUID UOW,
                                DWORD CreateOptions, DWORD IsolationLevel, DWORD IsolationFlags,
                                DWORD Timeout, LPWSTR Description);
// Makes every change of the transaction visible at once. FALSE with
// ERROR_TRANSACTION_ALREADY_COMMITTED, ERROR_TRANSACTION_ALREADY_ABORTED, or the registry's
// error (the transaction is then rolled back).
BOOL WINAPI CommitTransaction(HANDLE TransactionHandle);
// Discards every change of the transaction.
BOOL WINAPI RollbackTransaction(HANDLE TransactionHandle);
}

// QueryLDAPContacts called as page script calls it: nine arguments in script order.
#pragma once

#include <platform/oleauto.h>

#include <string>
#include <vector>

#include "base/variants.h"
#include "net/ldapcontacts.h"

namespace ldap_test {

struct QueryArguments {
  IDispatch* database = nullptr;  // a reference is taken for the call
  std::string host = "127.0.0.1";
  int port = 389;
  std::string bindName, password, base, nameAttribute, numberAttribute;
  int flags = 0;
};

// The method's HRESULT; *answer its answer (-1 when it gave none).
inline HRESULT CallQueryLDAPContacts(const QueryArguments& a, int* answer) {
  std::vector<VARIANT> ordered(9);
  for (VARIANT& v : ordered) VariantInit(&v);
  if (a.database) {
    ordered[0].vt = VT_DISPATCH;
    ordered[0].pdispVal = a.database;
    a.database->AddRef();
  }
  VariantFromAnsi(&ordered[1], a.host.c_str());
  VariantFromInt(&ordered[2], a.port);
  VariantFromAnsi(&ordered[3], a.bindName.c_str());
  VariantFromAnsi(&ordered[4], a.password.c_str());
  VariantFromAnsi(&ordered[5], a.base.c_str());
  VariantFromAnsi(&ordered[6], a.nameAttribute.c_str());
  VariantFromAnsi(&ordered[7], a.numberAttribute.c_str());
  VariantFromInt(&ordered[8], a.flags);
  std::vector<VARIANT> args(ordered.rbegin(), ordered.rend());
  DISPPARAMS params{args.data(), nullptr, 9, 0};
  VARIANT result;
  VariantInit(&result);
  const HRESULT hr = QueryLDAPContacts(&params, &result);
  for (VARIANT& v : args) VariantClear(&v);
  *answer = result.vt == VT_I4 ? result.lVal : -1;
  return hr;
}

}  // namespace ldap_test

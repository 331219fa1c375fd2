#pragma once
// The settings keys of the user's VPN account, which the service stores and the library removes
// over the pipe when the user logs out.

namespace VpnUserKeys {

constexpr const wchar_t* Login = L"Hidden.VpnUser.login";
constexpr const wchar_t* Password = L"Hidden.VpnUser.password";
constexpr const wchar_t* Token = L"Hidden.VpnUser.token";
constexpr const wchar_t* RememberMe = L"Hidden.VpnUser.rememberMe";

// The account data that a log-out removes, in the order it is removed.
constexpr const wchar_t* LogOutOrder[] = { Login, Password, Token, RememberMe };

} // namespace VpnUserKeys

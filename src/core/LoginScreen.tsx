import { useRef, useState, type ChangeEvent, type FormEvent, type ReactNode } from 'react';
import { ArrowLeft, Building, FileText, Lock, Mail, Phone, Server, User } from 'lucide-react';
import type { LucideIcon } from 'lucide-react';
import {
  apiClient,
  apiErrorMessage,
  backendUrlKey,
  defaultBackendUrl,
  setAuthToken,
  setBackendBaseUrl,
} from './apiClient';
import { writeStoredUser, type SessionUser } from './session';
import { LogoSquare } from './LogoSquare';

export type LoginMode = 'login' | 'register';

export interface LoginResponse {
  accessToken: string;
  user: SessionUser;
}

export interface SignUpRequest {
  organizationName: string;
  cpfCnpj: string;
  adminName: string;
  adminEmail: string;
  adminPassword: string;
  phone: string;
}

export const loginFallbackText = 'Falha ao autenticar. Verifique seus dados e servidor.';
export const signUpFallbackText = 'Erro ao registrar nova organização.';
export const backendUrlPlaceholder = 'http://localhost:3000';

const emptySignUp: SignUpRequest = {
  organizationName: '',
  cpfCnpj: '',
  adminName: '',
  adminEmail: '',
  adminPassword: '',
  phone: '',
};

interface LoginScreenProps {
  onLoginSuccess: (user: SessionUser) => void;
}

/** Logs a user in, or signs up a new organisation and logs its administrator in. */
export function LoginScreen({ onLoginSuccess }: LoginScreenProps) {
  const [mode, setMode] = useState<LoginMode>('login');
  const [email, setEmail] = useState('');
  const [password, setPassword] = useState('');
  const [backendUrl, setBackendUrl] = useState(() => localStorage.getItem(backendUrlKey) || defaultBackendUrl);
  const [backendFieldShown, setBackendFieldShown] = useState(false);
  const [signUp, setSignUp] = useState<SignUpRequest>(emptySignUp);
  const [busy, setBusy] = useState(false);
  const [errorText, setErrorText] = useState('');
  const busyRef = useRef(false);

  // Runs one submit at a time: busy state, error text, and the fallback text for a failure.
  async function runSubmit(event: FormEvent, fallback: string, steps: () => Promise<void>) {
    event.preventDefault();
    if (busyRef.current) return;
    busyRef.current = true;
    setBusy(true);
    setErrorText('');
    try {
      setBackendBaseUrl(backendUrl);
      await steps();
    } catch (failure) {
      setErrorText(apiErrorMessage(failure, fallback));
    } finally {
      busyRef.current = false;
      setBusy(false);
    }
  }

  async function logIn(credentials: { email: string; password: string }) {
    const reply = await apiClient.post<LoginResponse>('/auth/login', credentials);
    const { accessToken, user } = reply.data ?? ({} as LoginResponse);
    if (typeof accessToken !== 'string' || accessToken === '' || user === null || typeof user !== 'object') {
      throw new Error('The login reply has no token or user');
    }
    await setAuthToken(accessToken);
    writeStoredUser(user);
    onLoginSuccess(user);
  }

  const submitLogin = (event: FormEvent) =>
    runSubmit(event, loginFallbackText, () => logIn({ email, password }));

  const submitSignUp = (event: FormEvent) =>
    runSubmit(event, signUpFallbackText, async () => {
      const request: SignUpRequest = {
        organizationName: signUp.organizationName,
        cpfCnpj: signUp.cpfCnpj,
        adminName: signUp.adminName,
        adminEmail: signUp.adminEmail,
        adminPassword: signUp.adminPassword,
        phone: signUp.phone,
      };
      await apiClient.post('/organizations/register', request);
      await logIn({ email: signUp.adminEmail, password: signUp.adminPassword });
    });

  const signUpField = (field: keyof SignUpRequest) => (event: ChangeEvent<HTMLInputElement>) => {
    const value = field === 'cpfCnpj' ? event.target.value.toUpperCase() : event.target.value;
    setSignUp((current) => ({ ...current, [field]: value }));
  };

  return (
    <div className="h-full overflow-y-auto bg-darkBg">
      <div className="flex min-h-full items-center justify-center p-4">
        <div className="w-full max-w-lg bg-darkSidebar border border-darkBorder rounded-2xl shadow-2xl p-8">
          <div className="flex flex-col items-center mb-6">
            <LogoSquare size="lg" />
            <h1 className="mt-4 text-2xl font-bold text-white">Rora Zorivad Corporativo</h1>
            <p className="mt-1 text-sm text-slate-400">Multi-empresa integrado com IA Davrilon</p>
          </div>

          {errorText !== '' && (
            <div role="alert" className="mb-4 rounded-lg border border-red-500/50 bg-red-900/30 px-4 py-3 text-sm text-red-300">
              {errorText}
            </div>
          )}

          {mode === 'login' ? (
            <form onSubmit={submitLogin} className="space-y-4">
              <Field id="login-email" label="E-mail" icon={Mail}>
                <input id="login-email" type="email" required value={email} placeholder="voce@empresa.com.br"
                  onChange={(event) => setEmail(event.target.value)} className={inputClass} />
              </Field>
              <Field id="login-password" label="Senha" icon={Lock}>
                <input id="login-password" type="password" required value={password} placeholder="••••••••"
                  onChange={(event) => setPassword(event.target.value)} className={inputClass} />
              </Field>
              <BackendUrlField shown={backendFieldShown} value={backendUrl}
                onToggle={() => setBackendFieldShown((shown) => !shown)} onChange={setBackendUrl} />
              <button type="submit" disabled={busy}
                className="w-full rounded-lg bg-blue-600 py-2.5 font-semibold text-white transition-colors hover:bg-blue-500 disabled:cursor-not-allowed disabled:opacity-60">
                {busy ? 'Entrando...' : 'Acessar Chat'}
              </button>
              <div className="border-t border-darkBorder pt-4 text-center text-sm text-slate-400">
                <p>Sua empresa ainda não tem conta?</p>
                <button type="button" onClick={() => setMode('register')}
                  className="mt-1 text-sm font-medium text-blue-400 hover:text-blue-300 hover:underline">
                  Cadastre sua empresa
                </button>
              </div>
            </form>
          ) : (
            <form onSubmit={submitSignUp} className="space-y-4">
              <Field id="signup-organization" label="Nome da Empresa" icon={Building}>
                <input id="signup-organization" type="text" required value={signUp.organizationName}
                  placeholder="Nome da sua organização" onChange={signUpField('organizationName')} className={inputClass} />
              </Field>
              <div className="grid grid-cols-1 gap-4 md:grid-cols-2">
                <Field id="signup-document" label="CPF ou CNPJ (Alfanumérico)" icon={FileText}>
                  <input id="signup-document" type="text" required value={signUp.cpfCnpj} placeholder="12.345.678/0001-90"
                    onChange={signUpField('cpfCnpj')} className={`${inputClass} font-mono`} />
                </Field>
                <Field id="signup-phone" label="Telefone / WhatsApp" icon={Phone}>
                  <input id="signup-phone" type="text" value={signUp.phone} placeholder="(11) 99999-9999"
                    onChange={signUpField('phone')} className={inputClass} />
                </Field>
              </div>
              <Field id="signup-admin-name" label="Nome do Responsável (Admin)" icon={User}>
                <input id="signup-admin-name" type="text" required value={signUp.adminName} placeholder="Seu nome completo"
                  onChange={signUpField('adminName')} className={inputClass} />
              </Field>
              <div className="grid grid-cols-1 gap-4 md:grid-cols-2">
                <Field id="signup-admin-email" label="E-mail de Acesso" icon={Mail}>
                  <input id="signup-admin-email" type="email" required value={signUp.adminEmail}
                    placeholder="admin@empresa.com.br" onChange={signUpField('adminEmail')} className={inputClass} />
                </Field>
                <Field id="signup-admin-password" label="Senha de Acesso" icon={Lock}>
                  <input id="signup-admin-password" type="password" required value={signUp.adminPassword}
                    placeholder="Mínimo 6 caracteres" onChange={signUpField('adminPassword')} className={inputClass} />
                </Field>
              </div>
              <button type="submit" disabled={busy}
                className="w-full rounded-lg bg-emerald-600 py-2.5 font-semibold text-white transition-colors hover:bg-emerald-500 disabled:cursor-not-allowed disabled:opacity-60">
                {busy ? 'Criando Conta...' : 'Criar Conta'}
              </button>
              <button type="button" onClick={() => setMode('login')}
                className="flex w-full items-center justify-center gap-2 rounded-lg py-2 text-sm text-slate-400 transition-colors hover:text-slate-200">
                <ArrowLeft size={16} />
                Voltar para o Login
              </button>
            </form>
          )}
        </div>
      </div>
    </div>
  );
}

const inputClass =
  'w-full rounded-lg border border-darkBorder bg-darkBg py-2.5 pl-10 pr-3 text-sm text-slate-100 placeholder-slate-500 outline-none focus:border-blue-500';

function Field({ id, label, icon: Icon, children }: { id: string; label: string; icon: LucideIcon; children: ReactNode }) {
  return (
    <div>
      <label htmlFor={id} className="mb-1 block text-sm font-medium text-slate-300">
        {label}
      </label>
      <div className="relative">
        <Icon size={16} className="pointer-events-none absolute left-3 top-1/2 -translate-y-1/2 text-slate-500" />
        {children}
      </div>
    </div>
  );
}

interface BackendUrlFieldProps {
  shown: boolean;
  value: string;
  onToggle: () => void;
  onChange: (value: string) => void;
}

/** The backend address, hidden behind a small toggle. */
function BackendUrlField({ shown, value, onToggle, onChange }: BackendUrlFieldProps) {
  return (
    <div>
      <button type="button" onClick={onToggle}
        className="flex items-center gap-1.5 text-xs text-slate-400 transition-colors hover:text-slate-200">
        <Server size={14} />
        {shown ? 'Ocultar servidor' : 'Configurar servidor do backend'}
      </button>
      {shown && (
        <input type="text" value={value} placeholder={backendUrlPlaceholder} onChange={(event) => onChange(event.target.value)}
          className="mt-2 w-full rounded-lg border border-darkBorder bg-darkBg px-3 py-2 font-mono text-xs text-slate-100 placeholder-slate-500 outline-none focus:border-blue-500" />
      )}
    </div>
  );
}
